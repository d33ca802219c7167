/*
 * Tests how a response becomes HTTP/1 bytes. A test fills the writer as a handler would, then
 * drains its queue through Output and compares the text. The expected texts show the choice of
 * framing: a response closed before anything was sent gets a Content-Length, and a flushed one is
 * sent in chunks. The queue of pieces is also tested alone, as are kept-open handles and the
 * decision to close the connection.
 */
#include "httpserver/connection_writer.h"

#include <gtest/gtest.h>

namespace orvell::http {
namespace {

// Collects what the writer queued, as the connection would send it.
struct Output {
  std::string bytes;
  bool finished = false;
  // Takes the queued pieces, then reports their total size back, as a connection does after
  // sending them. May be called repeatedly; the bytes add up.
  void Drain(ConnectionWriter& writer) {
    std::vector<std::string> pieces;
    writer.TakeOutput(pieces, finished);
    size_t total = 0;
    for (auto& piece : pieces) {
      bytes += piece;
      total += piece.size();
    }
    writer.Delivered(total);
  }
};

std::string WithoutDate(std::string text) {
  size_t date = text.find("Date: ");
  // Removes the header with its line end, since the date changes from run to run. For "Date: X" at
  // 17 the line end is at 24, so 24 + 2 - 17 = 9 characters go.
  if (date != std::string::npos) text.erase(date, text.find("\r\n", date) + 2 - date);
  return text;
}

// The callback does nothing, because the tests drain the writer themselves.
std::shared_ptr<ConnectionWriter> MakeWriter(ConnectionWriter::Options options = {}) {
  return std::make_shared<ConnectionWriter>(options, std::make_shared<const std::function<void()>>([] {}));
}

TEST(ConnectionWriter, BufferedResponsesGetAContentLength) {
  auto writer = MakeWriter();
  writer->header().Set("Content-Type", "text/plain");
  writer->WriteHeader(201);
  ASSERT_TRUE(writer->Write("hello"));
  writer->Close();
  Output out;
  out.Drain(*writer);
  EXPECT_TRUE(out.finished);
  EXPECT_EQ(WithoutDate(out.bytes), "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_FALSE(writer->close_connection());
}

TEST(ConnectionWriter, FlushSwitchesToChunkedEncoding) {
  auto writer = MakeWriter();
  ASSERT_TRUE(writer->Write("ab"));
  // The flush comes before the body size is known, so the headers go out without a length. From
  // then on each write is a chunk with its size in front, and Close adds the empty last chunk.
  ASSERT_TRUE(writer->Flush());
  ASSERT_TRUE(writer->Write("cde"));
  writer->Close();
  Output out;
  out.Drain(*writer);
  EXPECT_EQ(WithoutDate(out.bytes), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n");
}

TEST(ConnectionWriter, HeadAndNoContentResponsesCarryNoBody) {
  ConnectionWriter::Options head;
  head.head_request = true;
  auto writer = MakeWriter(head);
  ASSERT_TRUE(writer->Write("body"));
  writer->Close();
  Output out;
  out.Drain(*writer);
  // The length still counts the four bytes that a GET would return, but the body is left out.
  EXPECT_EQ(WithoutDate(out.bytes), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");

  auto empty = MakeWriter();
  empty->WriteHeader(204);
  // The write succeeds although a 204 has no body, so a handler need not treat it as a special
  // case.
  ASSERT_TRUE(empty->Write("ignored"));
  empty->Close();
  Output none;
  none.Drain(*empty);
  EXPECT_EQ(WithoutDate(none.bytes), "HTTP/1.1 204 No Content\r\n\r\n");
}

TEST(ConnectionWriter, StreamedHeadResponsesStayBodiless) {
  ConnectionWriter::Options head;
  head.head_request = true;
  auto writer = MakeWriter(head);
  // Too much to hold back until Close, so the headers leave before the total is known: neither a
  // length nor a chunked header is written, and no body follows.
  ASSERT_TRUE(writer->Write(std::string(100000, 'x')));
  writer->Close();
  Output out;
  out.Drain(*writer);
  EXPECT_EQ(WithoutDate(out.bytes), "HTTP/1.1 200 OK\r\n\r\n");
}

// Headers a handler sets that decide the framing: the writer reads them, in
// any letter case, and writes its own.
TEST(ConnectionWriter, FramingHeadersFromTheHandler) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> headers;
    std::string expected;  // the response, Date included when the handler set one
    bool closes;
  };
  // The length "abc" is replaced by the counted 5, while a correct one is kept in the handler's
  // spelling. The handler's Transfer-Encoding is dropped, and its Connection header is written
  // anew at the end.
  const std::vector<Case> cases = {
      {"connection close", {{"X-A", "1"}, {"connection", "Close"}},
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", true},
      {"invalid length and close", {{"Content-Length", "abc"}, {"X-B", "2"}, {"Connection", "close"}},
       "HTTP/1.1 200 OK\r\nX-B: 2\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", true},
      {"declared length kept", {{"content-length", "5"}},
       "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", false},
      {"own date and transfer encoding",
       {{"Date", "Mon, 01 Jan 2024 00:00:00 GMT"}, {"Transfer-Encoding", "gzip"}},
       "HTTP/1.1 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\nContent-Length: 5\r\n\r\nhello", false},
  };
  for (const auto& c : cases) {
    auto writer = MakeWriter();
    for (const auto& [name, value] : c.headers) writer->header().Add(name, value);
    ASSERT_TRUE(writer->Write("hello"));
    writer->Close();
    Output out;
    out.Drain(*writer);
    // The date is compared only where the handler set it; a generated one is cut out.
    bool own_date = c.expected.find("Date: ") != std::string::npos;
    EXPECT_EQ(own_date ? out.bytes : WithoutDate(out.bytes), c.expected) << c.name;
    EXPECT_EQ(writer->close_connection(), c.closes) << c.name;
  }
}

// A stream that never drains keeps its pieces in order while the sent ones
// are dropped from the front.
TEST(PieceQueue, KeepsOrderWhileStreaming) {
  PieceQueue queue;
  int pushed = 0;
  int popped = 0;
  for (int round = 0; round < 200; ++round) {
    // Three in and two out leave one more piece each round, so the queue never empties in this
    // loop. After the first round "2" is in front and the size is 1.
    for (int i = 0; i < 3; ++i) queue.push_back(std::to_string(pushed++));
    for (int i = 0; i < 2; ++i) {
      ASSERT_FALSE(queue.empty());
      EXPECT_EQ(queue.front(), std::to_string(popped++));
      queue.pop_front();
    }
    EXPECT_EQ(std::string(*queue.begin()), std::to_string(popped));
    EXPECT_EQ(queue.end() - queue.begin(), pushed - popped);
  }
  while (!queue.empty()) {
    EXPECT_EQ(queue.front(), std::to_string(popped++));
    queue.pop_front();
  }
  EXPECT_EQ(popped, pushed);
}

TEST(ConnectionWriter, HeaderInjectionIsDropped) {
  auto writer = MakeWriter();
  // Written out as it stands, the line break in the value would start a second header.
  writer->header().Set("X-Evil", "a\r\nSet-Cookie: x=1");
  writer->Close();
  Output out;
  out.Drain(*writer);
  EXPECT_EQ(out.bytes.find("Set-Cookie"), std::string::npos);
}

TEST(ConnectionWriter, KeptOpenResponsesCloseWithTheLastHandle) {
  auto writer = MakeWriter();
  bool closed_callback = false;
  writer->OnClose([&] { closed_callback = true; });
  {
    // The handle ends with this block, and that finishes the response without a Close on the
    // writer.
    auto handle = writer->KeepOpen();
    ASSERT_TRUE(handle->Flush());
    ASSERT_TRUE(handle->Write("x"));
  }
  Output out;
  out.Drain(*writer);
  EXPECT_TRUE(out.finished);
  EXPECT_TRUE(out.bytes.ends_with("1\r\nx\r\n0\r\n\r\n"));
  // A finished response does not fire the callback; the failure below does, and later writes are
  // refused.
  EXPECT_FALSE(closed_callback);
  writer->Fail();
  EXPECT_TRUE(closed_callback);
  EXPECT_FALSE(writer->Write("y"));
}

TEST(ConnectionWriter, Http10StreamsCloseTheConnection) {
  ConnectionWriter::Options old;
  old.http10 = true;
  auto writer = MakeWriter(old);
  // HTTP/1.0 has no chunked encoding, so only closing the connection can mark the end of a
  // streamed body.
  ASSERT_TRUE(writer->Flush());
  writer->Close();
  EXPECT_TRUE(writer->close_connection());
}

}  // namespace
}  // namespace orvell::http
