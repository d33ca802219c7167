#pragma once

namespace orvell {

class App;

// Makes `app` a full record application: binds the record system handlers
// (after the collection family that the application binds itself) and
// installs the rule syntax check of collection validation. Called once,
// right after the application object is made.
void InstallRecordSystem(App& app);

}  // namespace orvell
