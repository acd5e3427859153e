// Framed request protocol: reassembly throughput against memcpy of the same
// bytes, and request round trips against a bare socket ping-pong.
#include "framePeer.h"
#include "socketApi.h"
#include "tcpApi.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Reassembly as a receive loop drives it, without a socket.
class Reassembler : public qndb::CSocketAPI {
public:
    // Feeds one receive; returns the number of good frames completed.
    int feed(const char* data, int count)
    {
        // Calls recvData again from pos until the receive is used up, so one receive holding
        // several frames completes each of them; every taken frame is cleared whatever its result,
        // and only FrameGood frames are counted.
        int pos = 0;
        int frames = 0;
        while (recvData(data, count, pos)) {
            int len = 0;
            int code = 0;
            if (takeFrame(len, code) == FrameGood)
                ++frames;
            clearFrame();
            if (pos >= count)
                break;
        }
        return frames;
    }
};

// 16 << 20 is 16,777,216 bytes; each stream holds as many whole frames as fit in it.
const size_t kStreamBytes = 16u << 20;  // about 16 MiB of frames per run
const size_t kMaxChunk = 16384;

// bytes holds frames copies of one frame, and the sizes in chunks add up to bytes.size().
struct Stream {
    std::string bytes;
    size_t frames = 0;
    std::vector<size_t> chunks;  // random receive sizes, fixed seed
};

// Builds a stream once per payload size and keeps it in a cache searched linearly; the fixed seed
// gives the same payload bytes and chunk sizes on every run. If a frame of a 1 MiB payload is a
// little over 1 MiB, n is 15; std::max keeps at least one frame.
const Stream& stream(size_t payload)
{
    static std::vector<std::pair<size_t, Stream>> cache;
    for (auto& e : cache)
        if (e.first == payload)
            return e.second;
    Stream s;
    std::mt19937 rng(12345);
    std::string body(payload, '\0');
    for (char& c : body)
        c = static_cast<char>(rng() & 0xFF);
    const std::string frame = qndbtest::makeFrame(2, body);
    const size_t n = std::max<size_t>(1, kStreamBytes / frame.size());
    s.bytes.reserve(n * frame.size());
    for (size_t i = 0; i < n; ++i)
        s.bytes += frame;
    s.frames = n;
    std::uniform_int_distribution<size_t> dist(1, kMaxChunk);
    // Each chunk is 1 to 16384 bytes, and the last is clamped to what is left, so the chunks cover
    // the stream exactly.
    for (size_t left = s.bytes.size(); left > 0;) {
        const size_t c = std::min(left, dist(rng));
        s.chunks.push_back(c);
        left -= c;
    }
    cache.emplace_back(payload, std::move(s));
    return cache.back().second;
}

// One Reassembler serves all iterations; the stream is whole frames, so each pass ends on a frame
// boundary and must complete exactly s.frames good frames.
void BM_ReassembleChunks(benchmark::State& state)
{
    const Stream& s = stream(static_cast<size_t>(state.range(0)));
    Reassembler r;
    for (auto _ : state) {
        size_t at = 0;
        size_t frames = 0;
        for (size_t c : s.chunks) {
            frames += static_cast<size_t>(r.feed(s.bytes.data() + at, static_cast<int>(c)));
            at += c;
        }
        if (frames != s.frames)
            state.SkipWithError("frames lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
    state.counters["frames"] = static_cast<double>(s.frames);
}

// Copies each chunk over the same buffer; ClobberMemory keeps every copy from being optimized
// away.
void BM_MemcpyChunks(benchmark::State& state)
{
    const Stream& s = stream(static_cast<size_t>(state.range(0)));
    std::vector<char> dst(kMaxChunk);
    for (auto _ : state) {
        size_t at = 0;
        for (size_t c : s.chunks) {
            std::memcpy(dst.data(), s.bytes.data() + at, c);
            benchmark::ClobberMemory();
            at += c;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}

// Byte by byte over a shorter stream (2 MiB): linear means the same MB/s
// whatever the frame size.
void BM_ReassembleBytewise(benchmark::State& state)
{
    // Only the first 2 MiB are fed, and that cut can fall inside a frame, so the frame count is
    // only kept alive, not checked.
    const Stream& s = stream(static_cast<size_t>(state.range(0)));
    const size_t n = std::min<size_t>(s.bytes.size(), 2u << 20);
    Reassembler r;
    for (auto _ : state) {
        size_t frames = 0;
        for (size_t i = 0; i < n; ++i)
            frames += static_cast<size_t>(r.feed(s.bytes.data() + i, 1));
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_MemcpyBytewise(benchmark::State& state)
{
    const Stream& s = stream(static_cast<size_t>(state.range(0)));
    const size_t n = std::min<size_t>(s.bytes.size(), 2u << 20);
    std::vector<char> dst(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(dst.data() + i, s.bytes.data() + i, 1);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The argument is the payload size in bytes: 4, 1024 and 1 MiB.
BENCHMARK(BM_ReassembleChunks)->Arg(4)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_MemcpyChunks)->Arg(4)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_ReassembleBytewise)->Arg(4)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_MemcpyBytewise)->Arg(4)->Arg(1024)->Arg(1 << 20);

// ---------------------------------------------------------------- round trips

void echoPeer(qndbtest::PeerConn& c, int)
{
    // Greets once, then answers every frame with the int 1234, echoing its cmd and seq, until a
    // read or a send fails.
    c.greet(1);
    qndbtest::Frame f;
    while (c.readFrame(f))
        if (!c.sendInt(f.cmd, 1234, f.seq))
            return;
}

// Each iteration is one systemTime request; any reply other than the 1234 from echoPeer stops the
// benchmark.
void BM_RoundTripSystemTime(benchmark::State& state)
{
    qndbtest::FramePeer peer;
    peer.serve(echoPeer);
    qndb::CTcpAPI client;
    if (client.connect("127.0.0.1", peer.port()) != 1) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state) {
        if (client.systemTime() != 1234) {
            state.SkipWithError("bad reply");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    client.close();
}

// The same 17-byte frames over a plain socket: send, read 17 bytes.
void BM_RoundTripBareSocket(benchmark::State& state)
{
    qndbtest::FramePeer peer;
    peer.serve(echoPeer);
    // TCP_NODELAY stops small frames from waiting for earlier ones to be acknowledged, so each
    // ping goes out at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(peer.port()));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char buf[64];
    // Loops because recv may return fewer bytes than asked; a closed connection or an error gives
    // false.
    auto readN = [&](size_t n) {
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd, buf + got, n - got, 0);
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return true;
    };
    // The first 17 bytes read after connect are the peer's greeting, which must be consumed before
    // the ping-pong starts.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || !readN(17)) {
        state.SkipWithError("connect failed");
        ::close(fd);
        return;
    }
    // The sequence number is masked to 16 bits, so 65536 wraps back to 0.
    unsigned seq = 0;
    for (auto _ : state) {
        const std::string f = qndbtest::intFrame(2, 0, seq++ & 0xFFFF);
        if (::send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size()) ||
            !readN(17)) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    ::close(fd);
}

// Real time is measured because most of a round trip is spent waiting on the socket, not on the
// CPU; each run lasts at least 2 seconds.
BENCHMARK(BM_RoundTripSystemTime)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RoundTripBareSocket)->UseRealTime()->MinTime(2.0);

}  // namespace
