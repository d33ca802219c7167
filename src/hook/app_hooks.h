/*
 * Declares the full set of application hooks from two lists, one for plain hooks and one for
 * tagged hooks. Each list is a macro that applies another macro to every pair of hook name and
 * event type, and AppHooks expands the lists once for the getters and once for the members, so the
 * two cannot drift apart. Adding a hook means adding one line to the right list, with an event
 * type that is declared above or by an include. A name may stand in one list only, as a second
 * entry would define the same member twice.
 */
#pragma once

#include <string>
#include <vector>

#include "hook/events.h"
#include "hook/hook.h"
#include "hook/tagged_hook.h"

namespace orvell {

// Events defined by the libraries that fire them (server, router, mailer,
// realtime, files, auth). A hook over a declared-only event can be stored and
// handed around; binding and triggering need the full definition.
struct ServeEvent;
// These declarations must match the definitions in name and namespace. A struct of the same name
// defined in another namespace would be a different type, and the hook here would stay tied to the
// incomplete one.
struct RecordEnrichEvent;
// Event of the plain MailerSend hook, whose getter takes no tags. The mails about a record have
// tagged hooks with the next event type.
struct MailerEvent;
// Shared by five tagged hooks: password reset, verification, email change, OTP and auth alert. The
// type alone does not tell a handler which mail is being sent; that follows from the hook it is
// bound to.
struct MailerRecordEvent;
struct RealtimeConnectRequestEvent;
// The hook is named RealtimeMessageSend, so its getter is OnRealtimeMessageSend and does not
// follow the event's name.
struct RealtimeMessageEvent;
struct RealtimeSubscribeRequestEvent;
// The settings hooks, like the realtime ones, are in the plain list, so their handlers cannot be
// narrowed by tags.
struct SettingsListRequestEvent;
struct SettingsUpdateRequestEvent;
struct FileDownloadRequestEvent;
struct FileTokenRequestEvent;
// Has its own hook, RecordAuthRequest, next to the separate hooks for password, OAuth2, refresh
// and OTP requests. Binding to one of them does not bind to the others.
struct RecordAuthRequestEvent;
struct RecordAuthWithPasswordRequestEvent;
struct RecordAuthWithOAuth2RequestEvent;
struct RecordAuthRefreshRequestEvent;
// Password reset, verification and email change each have a request and a confirm step, with an
// event type and a tagged hook for either step.
struct RecordRequestPasswordResetRequestEvent;
struct RecordConfirmPasswordResetRequestEvent;
struct RecordRequestVerificationRequestEvent;
struct RecordConfirmVerificationRequestEvent;
struct RecordRequestEmailChangeRequestEvent;
struct RecordConfirmEmailChangeRequestEvent;
// Belongs to the hook RecordRequestOTPRequest: the event says "Create" where the hook says
// "Request", so the getter is OnRecordRequestOTPRequest.
struct RecordCreateOTPRequestEvent;
struct RecordAuthWithOTPRequestEvent;
struct RecordsListRequestEvent;
// Shared by the view, create, update and delete hooks of records, while listing has its own event
// type. A field added for one of the four is seen by the handlers of all.
struct RecordRequestEvent;
struct CollectionsListRequestEvent;
// Shared by the view, create, update and delete hooks of collections. Unlike the record request
// hooks, these are plain and take no tags.
struct CollectionRequestEvent;
struct CollectionsImportRequestEvent;
struct BatchRequestEvent;

// Hooks whose getter returns the hook itself: X(name, event).
#define ORVELL_PLAIN_HOOKS(X)                                           \
  X(Bootstrap, BootstrapEvent)                                          \
  X(Serve, ServeEvent)                                                  \
  X(Terminate, TerminateEvent)                                          \
  X(BackupCreate, BackupEvent)                                          \
  X(BackupRestore, BackupEvent)                                         \
  X(MailerSend, MailerEvent)                                            \
  X(RealtimeConnectRequest, RealtimeConnectRequestEvent)                \
  X(RealtimeMessageSend, RealtimeMessageEvent)                          \
  X(RealtimeSubscribeRequest, RealtimeSubscribeRequestEvent)            \
  X(SettingsListRequest, SettingsListRequestEvent)                      \
  X(SettingsUpdateRequest, SettingsUpdateRequestEvent)                  \
  X(SettingsReload, SettingsReloadEvent)                                \
  X(CollectionsListRequest, CollectionsListRequestEvent)                \
  X(CollectionViewRequest, CollectionRequestEvent)                      \
  X(CollectionCreateRequest, CollectionRequestEvent)                    \
  X(CollectionUpdateRequest, CollectionRequestEvent)                    \
  X(CollectionDeleteRequest, CollectionRequestEvent)                    \
  X(CollectionsImportRequest, CollectionsImportRequestEvent)            \
  X(BatchRequest, BatchRequestEvent)

// Hooks whose getter takes tags and returns a filtered view: X(name, event).
#define ORVELL_TAGGED_HOOKS(X)                                                      \
  X(ModelValidate, ModelEvent)                                                      \
  X(ModelCreate, ModelEvent)                                                        \
  X(ModelCreateExecute, ModelEvent)                                                 \
  X(ModelAfterCreateSuccess, ModelEvent)                                            \
  X(ModelAfterCreateError, ModelErrorEvent)                                         \
  X(ModelUpdate, ModelEvent)                                                        \
  X(ModelUpdateExecute, ModelEvent)                                                 \
  X(ModelAfterUpdateSuccess, ModelEvent)                                            \
  X(ModelAfterUpdateError, ModelErrorEvent)                                         \
  X(ModelDelete, ModelEvent)                                                        \
  X(ModelDeleteExecute, ModelEvent)                                                 \
  X(ModelAfterDeleteSuccess, ModelEvent)                                            \
  X(ModelAfterDeleteError, ModelErrorEvent)                                         \
  X(RecordEnrich, RecordEnrichEvent)                                                \
  X(RecordValidate, RecordEvent)                                                    \
  X(RecordCreate, RecordEvent)                                                      \
  X(RecordCreateExecute, RecordEvent)                                               \
  X(RecordAfterCreateSuccess, RecordEvent)                                          \
  X(RecordAfterCreateError, RecordErrorEvent)                                       \
  X(RecordUpdate, RecordEvent)                                                      \
  X(RecordUpdateExecute, RecordEvent)                                               \
  X(RecordAfterUpdateSuccess, RecordEvent)                                          \
  X(RecordAfterUpdateError, RecordErrorEvent)                                       \
  X(RecordDelete, RecordEvent)                                                      \
  X(RecordDeleteExecute, RecordEvent)                                               \
  X(RecordAfterDeleteSuccess, RecordEvent)                                          \
  X(RecordAfterDeleteError, RecordErrorEvent)                                       \
  X(CollectionValidate, CollectionEvent)                                            \
  X(CollectionCreate, CollectionEvent)                                              \
  X(CollectionCreateExecute, CollectionEvent)                                       \
  X(CollectionAfterCreateSuccess, CollectionEvent)                                  \
  X(CollectionAfterCreateError, CollectionErrorEvent)                               \
  X(CollectionUpdate, CollectionEvent)                                              \
  X(CollectionUpdateExecute, CollectionEvent)                                       \
  X(CollectionAfterUpdateSuccess, CollectionEvent)                                  \
  X(CollectionAfterUpdateError, CollectionErrorEvent)                               \
  X(CollectionDelete, CollectionEvent)                                              \
  X(CollectionDeleteExecute, CollectionEvent)                                       \
  X(CollectionAfterDeleteSuccess, CollectionEvent)                                  \
  X(CollectionAfterDeleteError, CollectionErrorEvent)                               \
  X(MailerRecordPasswordResetSend, MailerRecordEvent)                               \
  X(MailerRecordVerificationSend, MailerRecordEvent)                                \
  X(MailerRecordEmailChangeSend, MailerRecordEvent)                                 \
  X(MailerRecordOTPSend, MailerRecordEvent)                                         \
  X(MailerRecordAuthAlertSend, MailerRecordEvent)                                   \
  X(FileDownloadRequest, FileDownloadRequestEvent)                                  \
  X(FileTokenRequest, FileTokenRequestEvent)                                        \
  X(RecordAuthRequest, RecordAuthRequestEvent)                                      \
  X(RecordAuthWithPasswordRequest, RecordAuthWithPasswordRequestEvent)              \
  X(RecordAuthWithOAuth2Request, RecordAuthWithOAuth2RequestEvent)                  \
  X(RecordAuthRefreshRequest, RecordAuthRefreshRequestEvent)                        \
  X(RecordRequestPasswordResetRequest, RecordRequestPasswordResetRequestEvent)      \
  X(RecordConfirmPasswordResetRequest, RecordConfirmPasswordResetRequestEvent)      \
  X(RecordRequestVerificationRequest, RecordRequestVerificationRequestEvent)        \
  X(RecordConfirmVerificationRequest, RecordConfirmVerificationRequestEvent)        \
  X(RecordRequestEmailChangeRequest, RecordRequestEmailChangeRequestEvent)          \
  X(RecordConfirmEmailChangeRequest, RecordConfirmEmailChangeRequestEvent)          \
  X(RecordRequestOTPRequest, RecordCreateOTPRequestEvent)                           \
  X(RecordAuthWithOTPRequest, RecordAuthWithOTPRequestEvent)                        \
  X(RecordsListRequest, RecordsListRequestEvent)                                    \
  X(RecordViewRequest, RecordRequestEvent)                                          \
  X(RecordCreateRequest, RecordRequestEvent)                                        \
  X(RecordUpdateRequest, RecordRequestEvent)                                        \
  X(RecordDeleteRequest, RecordRequestEvent)

// Every hook of the application, each created empty. The application owns one
// set (a copy "without hooks" owns a fresh one). Plain getters return the hook;
// tagged getters return a view that filters by the given tags (none: all).
class AppHooks {
 public:
  // Has to be spelled out: declaring the copy constructor, even as deleted, stops the compiler
  // from supplying a default constructor.
  AppHooks() = default;
  // Getters hand out references to the member hooks, so the set stays where it was created.
  // Deleting the copy operations also leaves the class without move operations, and such a
  // reference is valid for as long as the set lives.
  AppHooks(const AppHooks&) = delete;
  AppHooks& operator=(const AppHooks&) = delete;

// Joins the name into a getter and a member: (Bootstrap, BootstrapEvent) becomes
// Hook<BootstrapEvent>& OnBootstrap(), which returns Bootstrap_. The helper macros are undefined
// after use, but the two lists stay defined for code that includes this header.
#define ORVELL_PLAIN_GETTER(name, event) \
  Hook<event>& On##name() { return name##_; }
  // The getters may name members that are declared further down, because member function bodies
  // are compiled as if they stood after the whole class.
  ORVELL_PLAIN_HOOKS(ORVELL_PLAIN_GETTER)
#undef ORVELL_PLAIN_GETTER

#define ORVELL_TAGGED_GETTER(name, event)                                \
  TaggedHook<event> On##name(std::vector<std::string> tags = {}) {       \
    return TaggedHook<event>(name##_, std::move(tags));                  \
  }                                                                      \
  Hook<event>& name##Hook() { return name##_; }
  ORVELL_TAGGED_HOOKS(ORVELL_TAGGED_GETTER)
#undef ORVELL_TAGGED_GETTER

 private:
// The trailing underscore must match the one in the getter macros. RecordCreate gives the member
// RecordCreate_, which both OnRecordCreate(tags) and RecordCreateHook() use; the latter returns
// the hook itself, without a tag filter.
#define ORVELL_HOOK_MEMBER(name, event) Hook<event> name##_;
  // Members are constructed in list order, plain hooks before tagged ones, and destroyed in
  // reverse, so moving a line in a list also changes that order.
  ORVELL_PLAIN_HOOKS(ORVELL_HOOK_MEMBER)
  ORVELL_TAGGED_HOOKS(ORVELL_HOOK_MEMBER)
#undef ORVELL_HOOK_MEMBER
};

}  // namespace orvell
