#include "codec/hash_worker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "work/worker.h"

namespace zpa {
namespace {

void update(HashWorker& worker, const HashWorker::Hash& hash, std::string_view data) {
  ASSERT_TRUE(worker.Submit(std::string(data), {HashWorker::Piece{hash, 0, data.size()}}));
}

// Runs the worker's thread for the length of a test.
struct Running {
  explicit Running(HashWorker& worker)
      : thread(DefaultEnv(), "hash", {[&worker] { worker.Run(); }, [&worker] { worker.Stop(); }}) {}
  Worker thread;
};

// Many hashes fed in turns, in pieces of every size, give the digests of
// their whole inputs; the worker may be dropped with work still queued.
TEST(HashWorker, InterleavedHashesMatchOneShotDigests) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 5; ++i) {
    std::string s;
    for (int j = 0; j < 100000 * i + 3; ++j) s += static_cast<char>('a' + (i * j) % 26);
    inputs.push_back(s);
  }
  HashWorker worker;
  Running running(worker);
  std::vector<HashWorker::Hash> hashes;
  for (size_t i = 0; i < inputs.size(); ++i) hashes.push_back(std::make_shared<Sha256>());
  std::vector<size_t> at(inputs.size(), 0);
  for (size_t piece = 1, round = 0; round < 200; ++round, piece = piece * 3 % 70001 + 1) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      size_t n = std::min(piece, inputs[i].size() - at[i]);
      update(worker, hashes[i], std::string_view(inputs[i]).substr(at[i], n));
      at[i] += n;
    }
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    update(worker, hashes[i], std::string_view(inputs[i]).substr(at[i]));
    ASSERT_TRUE(worker.Finish(hashes[i], inputs.size() - 1 - i));
  }
  ASSERT_TRUE(worker.Wait());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(worker.Result(inputs.size() - 1 - i), Sha256Of(inputs[i])) << i;
  }

  HashWorker dropped;
  Running droppedRunning(dropped);
  auto pending = std::make_shared<Sha256>();
  for (int i = 0; i < 100; ++i) update(dropped, pending, std::string(10000, 'x'));
}

// An exception on the worker (here a piece that lies outside its batch)
// reaches the callers as a failure instead of ending the process.
TEST(HashWorker, AnExceptionOnTheWorkerIsAFailure) {
  HashWorker worker;
  Running running(worker);
  auto hash = std::make_shared<Sha256>();
  ASSERT_TRUE(worker.Submit("abc", {HashWorker::Piece{hash, 10, 1}}));
  Status waited = worker.Wait();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message().rfind("hash: ", 0), 0u) << waited.error().message();
  EXPECT_FALSE(worker.Submit("abc", {HashWorker::Piece{hash, 0, 3}}));
}

}  // namespace
}  // namespace zpa
