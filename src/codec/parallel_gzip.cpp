#include "codec/parallel_gzip.h"
#include "codec/crc32.h"
#include "codec/deflate_into.h"
#include "codec/gzip_format.h"
#include "codec/incompressible.h"
#include "work/worker.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zpa {

namespace {

// The deflate window: each block is primed with this much of the input
// before it.
constexpr size_t kDictionarySize = 32 * 1024;

// One reading thread feeds at most this many compressing threads usefully;
// the cap also bounds the memory of the blocks in flight on large machines.
constexpr unsigned kMaxThreads = 16;

using gzipformat::kHeader;
using gzipformat::PutLE32;
using gzipformat::ZlibText;

// One block of input and, once compressed, its deflate bytes.
struct Block {
  std::string input;
  std::string dictionary;  // the end of the input before this block
  bool last = false;
  // Set by the compressing thread.
  std::string output;
  uint32_t crc = 0;
  std::optional<Error> failure;
  bool done = false;
};

// A raw deflate state that compresses one block at a time. The output of a
// block depends only on its dictionary, its input and whether it is the last.
// A block that deflate cannot shrink is stored as it is, which is what
// deflate would end up writing after a fruitless search.
class Deflater {
 public:
  explicit Deflater(int level) : level_(level) {
    rc_ = deflateInit2(&zs_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  }
  ~Deflater() {
    if (rc_ == Z_OK) deflateEnd(&zs_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void Compress(Block& b) {
    b.crc = Crc32(0, b.input);
    b.output.clear();
    if (rc_ != Z_OK) {
      b.failure = Error("gzip: " + ZlibText(zs_, rc_));
      return;
    }
    const bool stored = level_ != 0 && LooksIncompressible(b.dictionary, b.input);
    int rc = deflateReset(&zs_);
    // Right after a reset the level changes without flushing anything.
    if (rc == Z_OK) rc = deflateParams(&zs_, stored ? 0 : level_, Z_DEFAULT_STRATEGY);
    if (rc == Z_OK && !stored && !b.dictionary.empty()) {
      rc = deflateSetDictionary(&zs_, reinterpret_cast<const Bytef*>(b.dictionary.data()),
                                static_cast<uInt>(b.dictionary.size()));
    }
    if (rc != Z_OK) {
      b.failure = Error("gzip: " + ZlibText(zs_, rc));
      return;
    }
    zs_.next_in = reinterpret_cast<Bytef*>(b.input.data());
    zs_.avail_in = static_cast<uInt>(b.input.size());
    const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
    // Room for the worst case plus the flush marker; grown if ever short.
    const size_t room = deflateBound(&zs_, static_cast<uLong>(b.input.size())) + 16;
    if (int done = DeflateInto(zs_, flush, b.output, room); done == Z_STREAM_ERROR) {
      b.failure = Error("gzip: " + ZlibText(zs_, done));
    }
  }

 private:
  const int level_;
  z_stream zs_{};
  int rc_ = Z_OK;
};

}  // namespace

struct ParallelGzipWriter::Impl {
  Env& env;
  Sink& out;
  const int level;
  const unsigned threadCount;
  const size_t maxInFlight;

  // One compressing thread: its worker, and whether it is asked to stop
  // (under `mu`).
  struct Compressor {
    bool quit = false;
    std::optional<Worker> worker;
  };

  // Shared with the workers, under `mu`.
  std::mutex mu;
  std::condition_variable workReady;  // a block waits in `todo`, or a stop
  std::condition_variable blockDone;  // a block is done, or a worker failed
  std::deque<Block*> todo;
  bool workerFailed = false;

  // Owned by the writing thread. `inFlight` keeps the blocks in input order.
  std::vector<std::unique_ptr<Compressor>> workers;
  bool workersTried = false;
  std::deque<std::unique_ptr<Block>> inFlight;
  std::vector<std::unique_ptr<Block>> spare;
  std::unique_ptr<Block> current;
  std::string tail;  // the last kDictionarySize bytes of the input so far
  std::unique_ptr<Deflater> inlineDeflater;  // when no thread could start

  bool started = false;  // header written
  bool closed = false;
  std::optional<Error> failure;  // the first failure, repeated afterwards
  uint32_t crc = 0;
  uint32_t size = 0;  // ISIZE: length modulo 2^32

  Impl(Env& e, Sink& o, int lvl, unsigned threads)
      : env(e),
        out(o),
        level(lvl),
        threadCount(threads != 0 ? threads : std::clamp(e.Cores(), 1u, kMaxThreads)),
        maxInFlight(2 * static_cast<size_t>(threadCount) + 2) {}

  ~Impl() { (void)StopWorkers(); }

  // Stops and joins every compressing thread; reports the first that failed.
  Status StopWorkers() {
    {
      std::lock_guard lock(mu);
      for (const std::unique_ptr<Compressor>& c : workers) c->quit = true;
    }
    workReady.notify_all();
    Status first;
    for (const std::unique_ptr<Compressor>& c : workers) {
      if (Status s = c->worker->Stop(); !s && first) first = s;
    }
    workers.clear();
    return first;
  }

  void Work(Compressor& c) {
    try {
      Serve(c);
    } catch (...) {
      // The block it held is lost: the writer, waiting for it, is told.
      {
        std::lock_guard lock(mu);
        workerFailed = true;
      }
      blockDone.notify_all();
      throw;  // for the worker to report
    }
  }

  void Serve(Compressor& c) {
    std::optional<Deflater> deflater;
    std::unique_lock lock(mu);
    for (;;) {
      workReady.wait(lock, [&] { return c.quit || !todo.empty(); });
      if (c.quit) return;
      Block* b = todo.front();
      todo.pop_front();
      lock.unlock();
      if (!deflater) deflater.emplace(level);
      deflater->Compress(*b);
      lock.lock();
      b->done = true;
      blockDone.notify_all();
    }
  }

  void StartWorkers() {
    workersTried = true;
    for (unsigned i = 0; i < threadCount; ++i) {
      auto c = std::make_unique<Compressor>();
      Compressor& raw = *c;
      // Refused, the worker asks its loop to stop and runs it in place,
      // where it returns at once: the threads started so far do the work.
      raw.worker.emplace(env, "gzip",
                         Worker::Job{[this, &raw] { Work(raw); }, [this, &raw] { Quit(raw); }});
      if (!raw.worker->Threaded()) break;
      workers.push_back(std::move(c));
    }
  }

  void Quit(Compressor& c) {
    {
      std::lock_guard lock(mu);
      c.quit = true;
    }
    workReady.notify_all();
  }

  Status Fault(Error e) {
    if (!failure) failure = std::move(e);
    return Fail(*failure);
  }

  Status Start() {
    if (started) return {};
    started = true;
    auto st = out.Write(std::string_view(reinterpret_cast<const char*>(kHeader), sizeof kHeader));
    if (!st) return Fault(st.error());
    return {};
  }

  std::unique_ptr<Block> NewBlock() {
    std::unique_ptr<Block> b;
    if (!spare.empty()) {
      b = std::move(spare.back());
      spare.pop_back();
    } else {
      b = std::make_unique<Block>();
      b->input.reserve(kBlockSize);
    }
    b->input.clear();
    b->dictionary.clear();
    b->last = false;
    b->failure.reset();
    b->done = false;
    return b;
  }

  // Hands the current block over for compression and writes what is ready.
  Status Submit(bool last) {
    if (!current) current = NewBlock();
    std::unique_ptr<Block> b = std::move(current);
    b->last = last;
    b->dictionary.swap(tail);  // tail is set again below before it is used
    if (!last) {
      // Blocks before the last are always full, longer than the window.
      tail.assign(b->input, b->input.size() - kDictionarySize, kDictionarySize);
    }
    // A stream of a single block is compressed here, without starting threads.
    if (last && !workersTried) {
      inlineDeflater = std::make_unique<Deflater>(level);
    } else if (!workersTried) {
      StartWorkers();
      if (workers.empty()) inlineDeflater = std::make_unique<Deflater>(level);
    }
    Block* raw = b.get();
    inFlight.push_back(std::move(b));
    if (inlineDeflater) {
      inlineDeflater->Compress(*raw);
      raw->done = true;
    } else {
      {
        std::lock_guard lock(mu);
        todo.push_back(raw);
      }
      workReady.notify_one();
    }
    return WriteReady(last);
  }

  // Writes the finished blocks at the front of the queue. Waits for the
  // front block while the queue is full, or until it is empty with `all`.
  Status WriteReady(bool all) {
    for (;;) {
      if (inFlight.empty()) return {};
      Block* front = inFlight.front().get();
      {
        std::unique_lock lock(mu);
        if (!front->done) {
          if (!all && inFlight.size() < maxInFlight) return {};
          blockDone.wait(lock, [&] { return front->done || workerFailed; });
        }
        if (!front->done) {
          lock.unlock();
          Status stopped = StopWorkers();
          return Fault(stopped ? Error("gzip: a compressing thread ended") : stopped.error());
        }
      }
      std::unique_ptr<Block> b = std::move(inFlight.front());
      inFlight.pop_front();
      if (b->failure) return Fault(*b->failure);
      crc = static_cast<uint32_t>(
          ::crc32_combine(crc, b->crc, static_cast<z_off_t>(b->input.size())));
      auto st = out.Write(b->output);
      if (!st) return Fault(st.error());
      spare.push_back(std::move(b));
    }
  }
};

ParallelGzipWriter::ParallelGzipWriter(Env& env, Sink& out, int level, unsigned threads)
    : impl_(std::make_unique<Impl>(env, out, level, threads)) {}
ParallelGzipWriter::~ParallelGzipWriter() = default;

Status ParallelGzipWriter::Write(std::string_view data) {
  Impl& w = *impl_;
  if (w.failure) return Fail(*w.failure);
  if (w.closed) return w.Fault(Error("gzip: write after close"));
  if (auto st = w.Start(); !st) return st;
  while (!data.empty()) {
    if (!w.current) w.current = w.NewBlock();
    std::string& in = w.current->input;
    size_t piece = std::min(data.size(), kBlockSize - in.size());
    in.append(data.data(), piece);
    w.size += static_cast<uint32_t>(piece);
    data.remove_prefix(piece);
    if (in.size() == kBlockSize) {
      if (auto st = w.Submit(false); !st) return st;
    }
  }
  return {};
}

Status ParallelGzipWriter::Close() {
  Impl& w = *impl_;
  if (w.failure) return Fail(*w.failure);
  if (w.closed) return {};
  w.closed = true;
  if (auto st = w.Start(); !st) return st;
  if (auto st = w.Submit(true); !st) return st;
  if (auto st = w.StopWorkers(); !st) return w.Fault(st.error());
  unsigned char trailer[8];
  PutLE32(trailer, w.crc);
  PutLE32(trailer + 4, w.size);
  auto st = w.out.Write(std::string_view(reinterpret_cast<const char*>(trailer), sizeof trailer));
  if (!st) return w.Fault(st.error());
  return {};
}

}  // namespace zpa
