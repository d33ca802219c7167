/*
 * Sends a mail over SMTP with libcurl. Delivery checks the message first, then builds the URL, the
 * envelope recipients, the header list and the MIME body, and only afterwards sets the options and
 * performs the transfer. Each curl object sits in an owning pointer until curl takes it over, so
 * an early return frees whatever has been built so far. The options hold plain pointers to the
 * lists and the body, which therefore have to live until the transfer returns.
 */
#include "mail/smtp_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "filesystem/mime_sniff.h"
#include "mail/html_to_text.h"
#include "mail/mime_headers.h"

namespace orvell::mail {
namespace {

// One deleter serves the three curl types: the overload for the pointer's type picks the matching
// free function, and unique_ptr never calls it for null.
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

bool IsLoopbackName(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

// Drops CR and LF rather than replacing them, so "a\r\nb" becomes "ab".
std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// Appends `line` to `list`; false when curl could not allocate.
bool Append(CurlPtr<curl_slist>& list, const std::string& line) {
  // curl copies the line. On failure it returns null and leaves the old list intact, still owned
  // by `list`.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  // For a list that already has entries, `grown` is the same head that `list` held. Without the
  // release before it, this reset would free the list it has just extended.
  list.reset(grown);
  return true;
}

// A text part of `mime`, quoted-printable so that long lines survive.
bool AddTextPart(curl_mime* mime, const std::string& body, const char* type) {
  curl_mimepart* part = curl_mime_addpart(mime);
  // curl copies the bytes, so `body` may go away before the transfer. The explicit size keeps an
  // embedded NUL from cutting the text short.
  return part != nullptr && curl_mime_data(part, body.data(), body.size()) == CURLE_OK &&
         curl_mime_type(part, type) == CURLE_OK && curl_mime_encoder(part, "quoted-printable") == CURLE_OK;
}

// Cleans the value first and escapes second, so the backslashes added here stay as they are: a"b
// becomes "a\"b" with the outer quotes included.
std::string QuotedParameter(std::string_view value) {
  std::string out = "\"";
  for (char c : CleanHeaderValue(value)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

Result<void> AddFilePart(curl_mime* mime, const std::string& name, const std::string& data, bool is_inline) {
  curl_mimepart* part = curl_mime_addpart(mime);
  if (part == nullptr) return Fail("failed to add a mail attachment");
  // The type comes from the bytes, not from the extension in `name`.
  std::string type = filesystem::SniffContentType(data);
  if (curl_mime_data(part, data.data(), data.size()) != CURLE_OK || curl_mime_type(part, type.c_str()) != CURLE_OK ||
      curl_mime_encoder(part, "base64") != CURLE_OK) {
    return Fail("failed to add the mail attachment " + name);
  }
  CurlPtr<curl_slist> headers;
  std::string disposition = is_inline ? "inline" : "attachment";
  if (!Append(headers, "Content-Disposition: " + disposition + "; filename=" + QuotedParameter(name))) {
    return Fail("failed to add the mail attachment " + name);
  }
  // The cleaned name doubles as the content id, so the HTML can show an inline file named logo.png
  // as cid:logo.png.
  if (is_inline && !Append(headers, "Content-ID: <" + CleanHeaderValue(name) + ">")) {
    return Fail("failed to add the mail attachment " + name);
  }
  // The last argument hands the list to the part, which then frees it. That is why the pointer
  // gives it up after success, while a failure leaves it to be freed here.
  if (curl_mime_headers(part, headers.get(), 1) != CURLE_OK) return Fail("failed to add the mail attachment " + name);
  (void)headers.release();
  return {};
}

// The body: a multipart/mixed part holding a multipart/alternative part
// (plain, then HTML) followed by the attachments.
Result<CurlPtr<curl_mime>> BuildBody(CURL* curl, const Message& message) {
  CurlPtr<curl_mime> mime(curl_mime_init(curl));
  // Both trees are owned separately until curl_mime_subparts attaches the inner one; from then on
  // freeing `mime` frees everything.
  CurlPtr<curl_mime> alternative(curl_mime_init(curl));
  if (!mime || !alternative) return Fail("failed to build the mail body");
  std::string text = message.text;
  if (text.empty() && !message.html.empty()) {
    // Without a plain text of its own the mail gets one from the HTML, or
    // none when the HTML cannot be read.
    if (auto converted = HtmlToText(message.html)) text = std::move(*converted);
  }
  bool built = true;
  // A mail with neither text nor HTML still gets one empty plain part. Plain goes before HTML
  // because readers of multipart/alternative prefer the last part they can show.
  if (!text.empty() || message.html.empty()) built = AddTextPart(alternative.get(), text, "text/plain; charset=UTF-8");
  if (built && !message.html.empty()) built = AddTextPart(alternative.get(), message.html, "text/html; charset=UTF-8");
  // A failed text part ends up as a null holder, so one check covers both cases.
  curl_mimepart* holder = built ? curl_mime_addpart(mime.get()) : nullptr;
  if (holder == nullptr || curl_mime_subparts(holder, alternative.get()) != CURLE_OK) {
    return Fail("failed to build the mail body");
  }
  (void)alternative.release();  // owned by `holder` now
  if (curl_mime_type(holder, "multipart/alternative") != CURLE_OK) return Fail("failed to build the mail body");
  for (const auto& [name, data] : message.attachments) {
    if (auto added = AddFilePart(mime.get(), name, data, false); !added) return std::unexpected(added.error());
  }
  for (const auto& [name, data] : message.inline_attachments) {
    if (auto added = AddFilePart(mime.get(), name, data, true); !added) return std::unexpected(added.error());
  }
  return mime;
}

void InitCurlOnce() {
  // curl's global setup must not race between threads; call_once makes concurrent first sends wait
  // until it is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string SmtpAddress(const std::string& host, int port) {
  // A colon in the host can only mean IPv6 here, so "::1" with port 587 gives "[::1]:587".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

Result<void> SmtpClient::Deliver(const Message& message) {
  if (auto checked = CheckMessage(message); !checked) return checked;
  auto now = std::chrono::system_clock::now();
  InitCurlOnce();
  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) return Fail("failed to start an smtp client");
  CURL* handle = curl.get();

  // The URL's path is the name of the greeting.
  std::string url = (options_.tls ? "smtps://" : "smtp://") + SmtpAddress(options_.host, options_.port) + "/";
  std::string local_name = WithoutLineBreaks(options_.local_name);
  if (!local_name.empty()) {
    // Escaping keeps the name a single path segment: "a/b" is sent to curl as "a%2Fb".
    char* escaped = curl_easy_escape(handle, local_name.data(), static_cast<int>(local_name.size()));
    if (escaped == nullptr) return Fail("failed to start an smtp client");
    url += escaped;
    curl_free(escaped);
  }

  bool authenticate = !options_.username.empty() || !options_.password.empty();
  bool must_encrypt = authenticate && !IsLoopbackName(options_.host);
  // CURLUSESSL_TRY upgrades when the server offers STARTTLS and goes on in plain text otherwise.
  // With a password set and `tls` off, "localhost" gets TRY, while any host outside the loopback
  // names gets ALL and fails rather than continue unencrypted.
  long use_ssl = options_.tls || must_encrypt ? CURLUSESSL_ALL : CURLUSESSL_TRY;

  CurlPtr<curl_slist> recipients;
  for (const auto& address : Recipients(message)) {
    if (!Append(recipients, "<" + address + ">")) return Fail("failed to start an smtp client");
  }
  CurlPtr<curl_slist> headers;
  for (const auto& [name, value] : MessageHeaders(message, now)) {
    if (!Append(headers, name + ": " + value)) return Fail("failed to start an smtp client");
  }
  auto body = BuildBody(handle, message);
  if (!body) return std::unexpected(body.error());

  std::string from = "<" + message.from.address + ">";
  // The comparison is case-sensitive, so "login" selects PLAIN.
  std::string login_options = options_.auth_method == "LOGIN" ? "AUTH=LOGIN" : "AUTH=PLAIN";
  char error_text[CURL_ERROR_SIZE] = {0};
  long timeout = static_cast<long>(options_.timeout.count());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps curl from using signals for its timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(handle, CURLOPT_USE_SSL, use_ssl);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, options_.skip_tls_verify ? 0L : 1L);
  // The value 2 demands that the certificate names the host; it is switched together with the peer
  // check.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, options_.skip_tls_verify ? 0L : 2L);
  if (authenticate) {
    curl_easy_setopt(handle, CURLOPT_USERNAME, options_.username.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, options_.password.c_str());
    curl_easy_setopt(handle, CURLOPT_LOGIN_OPTIONS, login_options.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());
  // With a MIME body on SMTP, curl writes these as the headers of the mail itself.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, body->get());

  CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) return {};
  // Only encryption forced by the credentials gets this wording; with `tls` set, the failure keeps
  // curl's own text.
  if (code == CURLE_USE_SSL_FAILED && must_encrypt && !options_.tls) return Fail("unencrypted connection");
  // curl does not fill the buffer for every failure. It starts zeroed, so an empty one can be told
  // apart and replaced by the generic text for the code.
  std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  return Fail("smtp: " + detail);
}

}  // namespace orvell::mail
