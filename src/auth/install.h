#pragma once

namespace orvell {
class App;
}

namespace orvell::auth {

// Binds the sign-in system handlers to `app`: the reference cleanup of the
// auth-linked collections; on a changed password the removal of the
// record's MFA sessions and auth origins; on a changed token key the
// removal of its OTPs; and the hourly expiry jobs "__klMFACleanup__" and
// "__klOTPCleanup__". Called once, after InstallRecordSystem.
void InstallAuthSystem(App& app);

}  // namespace orvell::auth
