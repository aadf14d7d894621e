// What a client takes from a server it cannot trust: an export list that
// names a procedure the client calls with other arguments, replies that do
// not fill their frames exactly, row arrays that come back short, and a reply
// trickled frame by frame past the wait limit. Scripted servers: the
// in-memory transport, and a socket peer for the waits.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "test_util.h"
#include "wire.h"

namespace kyrpc::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kProgram = "1999-1014-0000000001";

std::string nts(const std::string& s) { return s + std::string(1, '\0'); }
std::string le16(int v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) {
  return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}
std::string le64(uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); }

// Compression off: blocks travel raw whatever their length.
const std::string kParams = nts("01:NT^04:8^07:0^10:8^");

// The procedures the scripted server lists: echo(in int32) -> int32,
// block(out descriptor) -> int16, rows(in pointer, out row array) -> int16.
const std::string kEcho = nts("B0!echo!1026!0!n!2050!0!n!");
const std::string kBlock = nts("B1!block!2052!0!n!2049!0!n!");
const std::string kRows = nts("B2!rows!1088!0!n!2304!0!n!2049!0!n!");

std::string greeting(const std::vector<std::string>& procedures) {
  std::string s = frame(nts("87FA9694")) + frame(nts("1:0:1999-1014-0000000001")) + frame(kParams) + frame("A");
  for (const std::string& p : procedures) s += frame(p);
  return s + frame("C");
}

// A message cut into frames as a sender of this system cuts it: scalars never
// span two frames, byte runs fill each frame to the capacity.
struct Message {
  std::vector<std::string> frames{"D"};
  Message& scalar(const std::string& bytes) {
    if (frames.back().size() + bytes.size() >= kFrameCapacity) frames.emplace_back();
    frames.back() += bytes;
    return *this;
  }
  Message& bytes(std::string run) {
    while (!run.empty()) {
      if (frames.back().size() >= kFrameCapacity) frames.emplace_back();
      const size_t room = kFrameCapacity - frames.back().size();
      frames.back() += run.substr(0, room);
      run.erase(0, room);
    }
    return *this;
  }
  std::string wire() const {
    std::string s;
    for (const std::string& f : frames) s += frame(f);
    return s;
  }
};

FunctionDescriptor expected(const char* name, std::vector<uint32_t> flags) {
  FunctionDescriptor fd{};
  fd.name = name;
  for (size_t i = 0; i < flags.size(); ++i) fd.args[i].flags = flags[i];
  return fd;
}

// A client that passes echo an int32 and takes an int32 back, and block an
// out descriptor that the server fills (marked so, which never travels).
const FunctionDescriptor kExpected[] = {
    expected("echo", {RPC_ARG_RPC | RPC_ARG_IN, RPC_ARG_INT32 | RPC_ARG_IN, RPC_ARG_INT32 | RPC_ARG_OUT}),
    expected("block", {RPC_ARG_DESC | RPC_ARG_OUT | RPC_ARG_FILLED, RPC_ARG_INT16 | RPC_ARG_OUT}),
    FunctionDescriptor{}};

struct Client {
  HandlePtr h = make_handle(RPC_MODE_CLIENT, kOptionsSet);
  std::shared_ptr<MemoryStream> s = std::make_shared<MemoryStream>();
  int connect(const std::string& input, const FunctionDescriptor* expect = nullptr) {
    s->input = input;
    RPCExpect(h.get(), expect);
    return connect_over(*h, std::make_unique<MemoryConnection>(s), 1, 0, kProgram);
  }
  int code() { return RPCReportError(h.get(), nullptr); }
};

TEST(UntrustedExportList, AProcedureListedWithOtherArgumentsIsRefusedByName) {
  struct Case {
    const char* name;
    std::vector<std::string> listed;
    int code;
  } cases[] = {
      {"as the client passes them", {kEcho, kBlock, kRows}, 0},
      {"a procedure the client does not call differs", {kEcho, kBlock, nts("B2!rows!1028!0!n!2049!0!n!")}, 0},
      {"a procedure missing (not offered)", {kEcho}, 0},
      {"a block where the client passes an int32", {nts("B0!echo!1028!0!n!2050!0!n!"), kBlock}, 999},
      {"an argument more", {nts("B0!echo!1026!0!n!1028!0!n!2050!0!n!"), kBlock}, 999},
      {"an argument less", {nts("B0!echo!2050!0!n!"), kBlock}, 999},
      {"in where the client takes out", {kEcho, nts("B1!block!1028!0!n!2049!0!n!")}, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl;
    EXPECT_EQ(cl.connect(greeting(c.listed), kExpected), c.code);
    if (c.code == 0) continue;
    EXPECT_EQ(cl.h->state, kOptionsSet);
    cl.h->error_code = c.code;
    const char* text = nullptr;
    RPCReportError(cl.h.get(), &text);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find(c.listed[0] == kEcho ? " block " : " echo "), std::string::npos) << text;
  }
  // Without a list of its own the client takes the server's, as before.
  Client open;
  EXPECT_EQ(open.connect(greeting({nts("B0!echo!1028!0!n!2050!0!n!")})), 0);
}

TEST(UntrustedReply, AReplyMustFillItsFramesExactly) {
  const std::string big(40000, 'q');
  const std::string echo_reply = "D" + le16(0) + le32(5);
  Message whole;
  whole.scalar(le16(1)).scalar(le32(uint32_t(big.size()))).bytes(big).scalar(le16(0));
  // The same bytes with the first frame cut short: the reply reads on into
  // the next frame as if it went on.
  std::string cut_first = whole.frames[0].substr(0, 1000);
  std::string rest;
  for (size_t i = 0; i < whole.frames.size(); ++i) rest += i == 0 ? whole.frames[0].substr(1000) : whole.frames[i];
  Message refilled;
  refilled.frames = {cut_first, ""};
  refilled.bytes(rest);
  struct Case {
    const char* name;
    bool block;
    std::string replies;
    int code;
  } cases[] = {
      {"one frame, used up", false, frame(echo_reply), 0},
      {"bytes left over", false, frame(echo_reply + "xy"), RPC_ERR_SRTPKT},
      {"a byte left over", false, frame(echo_reply + std::string(1, '\0')), RPC_ERR_SRTPKT},
      {"ends early, the rest in a frame of its own", false,
       frame(echo_reply.substr(0, 3)) + frame(echo_reply.substr(3)), RPC_ERR_SRTPKT},
      {"many full frames", true, whole.wire(), 0},
      {"a short frame in the middle", true, refilled.wire(), RPC_ERR_SRTPKT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl;
    ASSERT_EQ(cl.connect(greeting({kEcho, kBlock}) + c.replies + frame(echo_reply)), 0);
    int rc = 0;
    if (c.block) {
      std::string got(big.size(), '\0');
      ArgumentDescriptor rec{};
      rec.size = int32_t(got.size());
      rec.value.ptr = got.data();
      int16_t result = -1;
      rc = RPCExec(cl.h.get(), "block", &rec, &result);
      if (rc == 0) {
        EXPECT_EQ(got, big);
      }
    } else {
      int32_t out = 0;
      rc = RPCExec(cl.h.get(), "echo", 4, &out);
      if (rc == 0) {
        EXPECT_EQ(out, 5);
      }
    }
    EXPECT_EQ(rc, c.code == 0 ? 0 : 1);
    EXPECT_EQ(cl.code(), c.code);
    // A link that failed takes no further call.
    int32_t out = 0;
    EXPECT_EQ(RPCExec(cl.h.get(), "echo", 4, &out), c.code == 0 ? 0 : 1);
  }
  // A reply nobody collects is read to its end all the same.
  Client posted;
  ASSERT_EQ(posted.connect(greeting({kEcho}) + frame(echo_reply + "xy") + frame(echo_reply)), 0);
  EXPECT_EQ(RPCPost(posted.h.get(), "echo", 4, nullptr), 0);
  int32_t out = 0;
  EXPECT_EQ(RPCExec(posted.h.get(), "echo", 4, &out), 1);
  EXPECT_EQ(posted.code(), RPC_ERR_SRTPKT);
}

TEST(UntrustedReply, RowArrayElementsComeBackAsAsked) {
  constexpr int kRowsAsked = 40;
  constexpr int64_t kSentinel = -77;
  // A block fetch's first column: lengths (one per row), values, a text.
  auto element = [](int code, const std::string& bytes) {
    return std::string(1, char(code)) + le32(uint32_t(bytes.size())) + bytes;
  };
  std::string lengths, values;
  for (int r = 0; r < kRowsAsked; ++r) lengths += le64(4), values += le32(uint32_t(r));
  const std::string text = element(3, "abc");
  struct Case {
    const char* name;
    std::string elements;
    int code;
  } cases[] = {
      {"whole", element(18, lengths) + element(5, values) + text, 0},
      {"a text shorter than its room", element(18, lengths) + element(5, values) + element(3, "a"), 0},
      {"lengths empty", element(18, "") + element(5, values) + text, RPC_ERR_TRUNC},
      {"lengths of a row fewer", element(18, lengths.substr(8)) + element(5, values) + text, RPC_ERR_TRUNC},
      {"lengths as an empty element", std::string(1, '\0') + element(5, values) + text, RPC_ERR_TRUNC},
      {"values not a whole number of rows", element(18, lengths) + element(5, values.substr(1)) + text,
       RPC_ERR_TRUNC},
      {"values of a row more", element(18, lengths) + element(5, values + le32(9)) + text, RPC_ERR_TRUNC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl;
    ASSERT_EQ(cl.connect(greeting({kRows}) + frame("D" + le16(2) + le32(3) + c.elements + le16(0))), 0);
    std::vector<int64_t> ind(kRowsAsked, kSentinel);
    std::vector<int32_t> val(kRowsAsked, -1);
    char txt[16] = "untouched";
    wvarray elems[] = {{ind.data(), int32_t(ind.size() * 8), RPC_ARG_SQLLEN_ARRAY},
                       {val.data(), int32_t(val.size() * 4), RPC_ARG_INT32_ARRAY},
                       {txt, sizeof txt, RPC_ARG_DESC}};
    ArgumentDescriptor rec{};
    rec.size = 3;
    rec.value.ptr = elems;
    int16_t result = -1;
    EXPECT_EQ(RPCExec(cl.h.get(), "rows", reinterpret_cast<void*>(0x10), &rec, &result), c.code == 0 ? 0 : 1);
    EXPECT_EQ(cl.code(), c.code);
    if (c.code == 0) {
      EXPECT_EQ(ind, std::vector<int64_t>(kRowsAsked, 4));
      EXPECT_EQ(val[kRowsAsked - 1], kRowsAsked - 1);
      continue;
    }
    // Nothing of a refused reply reaches the caller's storage.
    EXPECT_EQ(ind, std::vector<int64_t>(kRowsAsked, kSentinel));
    EXPECT_EQ(val, std::vector<int32_t>(kRowsAsked, -1));
    EXPECT_STREQ(txt, "untouched");
  }
}

// A server on a socket that greets, then answers every call it reads with the
// given frames, each after a pause: a reply trickled frame by frame.
class TricklingServer {
 public:
  TricklingServer(std::vector<std::string> reply_frames, int pause_ms)
      : frames_(std::move(reply_frames)), pause_ms_(pause_ms) {
    listen_ = loopback_socket(&port_);
    thread_ = std::thread([this] { run(); });
  }
  ~TricklingServer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  HandlePtr client(long limit_ms) {
    HandlePtr h = make_handle(RPC_MODE_CLIENT, kInitialised);
    RPCSetTransportOpts(h.get(), 1, "127.0.0.1", std::to_string(port_).c_str(), nullptr, nullptr, nullptr, nullptr,
                        nullptr);
    RPCSetWaitLimit(h.get(), limit_ms);
    EXPECT_EQ(RPCConnect(h.get(), 1, 0, kProgram), 0);
    return h;
  }

 private:
  void run() {
    int c = ::accept(listen_, nullptr, nullptr);
    if (c < 0) return;
    const std::string hello = greeting({kEcho, kBlock});
    ::send(c, hello.data(), hello.size(), MSG_NOSIGNAL);
    // The client's parameter list, then the calls: one frame each.
    for (bool params = true; read_frame(c); params = false) {
      if (params) continue;
      for (const std::string& f : frames_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
        const std::string bytes = frame(f);
        if (::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) break;
      }
    }
    ::close(c);
  }
  static bool read_exactly(int fd, char* p, size_t n) {
    while (n > 0) {
      ssize_t r = ::recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  static bool read_frame(int fd) {
    unsigned char head[4];
    if (!read_exactly(fd, reinterpret_cast<char*>(head), 4)) return false;
    std::string body((size_t(head[0]) << 24) | (size_t(head[1]) << 16) | (size_t(head[2]) << 8) | head[3], '\0');
    return read_exactly(fd, body.data(), body.size());
  }
  std::vector<std::string> frames_;
  int pause_ms_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(UntrustedReply, TheWaitLimitBoundsAWholeCallNotEachFrame) {
  // A 20,000-byte block in five frames, each 300 ms after the one before: no
  // frame waits past the 800 ms limit, the call would take 1.5 s.
  const std::string big(20000, 'q');
  Message reply;
  reply.scalar(le16(1)).scalar(le32(uint32_t(big.size()))).bytes(big).scalar(le16(0));
  ASSERT_EQ(reply.frames.size(), 5u);
  TricklingServer server(reply.frames, 300);
  HandlePtr h = server.client(800);
  std::string got(big.size(), '\0');
  ArgumentDescriptor rec{};
  rec.size = int32_t(got.size());
  rec.value.ptr = got.data();
  int16_t result = -1;
  const auto start = Clock::now();
  EXPECT_EQ(RPCExec(h.get(), "block", &rec, &result), 1);
  const double took = seconds_since(start);
  EXPECT_GE(took, 0.75);
  EXPECT_LT(took, 1.2);
  EXPECT_EQ(RPCTimedOut(h.get()), 1);
}

TEST(UntrustedReply, TheLimitCountsFromTheApplicationsCallAndFromEachCollect) {
  const std::string reply = "D" + le16(0) + le32(5);
  {
    // Two calls of one application call, each answered in 500 ms: the second
    // runs past the 800 ms the application's call may take.
    TricklingServer server({reply}, 500);
    HandlePtr h = server.client(800);
    const auto start = Clock::now();
    RPCBeginCall();
    int32_t out = 0;
    EXPECT_EQ(RPCExec(h.get(), "echo", 4, &out), 0);
    EXPECT_EQ(RPCExec(h.get(), "echo", 4, &out), 1);
    RPCEndCall();
    const double took = seconds_since(start);
    EXPECT_GE(took, 0.75);
    EXPECT_LT(took, 1.2);
    EXPECT_EQ(RPCTimedOut(h.get()), 1);
  }
  {
    // Calls asked ahead whose replies came long before the caller collects
    // them: each collect counts from its own start.
    TricklingServer server({reply}, 0);
    HandlePtr h = server.client(300);
    int32_t out[3] = {};
    for (int32_t& o : out) ASSERT_EQ(RPCQueueAhead(h.get(), "echo", 4, &o), 0);
    for (int32_t& o : out) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      RPCBeginCall();
      EXPECT_EQ(RPCCollectAhead(h.get(), &o, 0), 0);
      RPCEndCall();
      EXPECT_EQ(o, 5);
    }
    EXPECT_EQ(RPCTimedOut(h.get()), 0);
  }
}

}  // namespace
}  // namespace kyrpc::test
