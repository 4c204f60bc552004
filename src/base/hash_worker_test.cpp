/*
 * Checks HashWorker by feeding five inputs, of 3, 100003, 200003, 300003 and 400003 bytes, to five
 * hashes in alternating batches, then comparing the finished digests with one-shot ones. A second
 * worker is destroyed with batches still queued.
 */
#include "base/hash_worker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zpa {
namespace {

void update(HashWorker& worker, const HashWorker::Hash& hash, std::string_view data) {
  worker.Submit(std::string(data), {HashWorker::Piece{hash, 0, data.size(), nullptr}});
}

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
  std::vector<HashWorker::Hash> hashes;
  for (size_t i = 0; i < inputs.size(); ++i) hashes.push_back(std::make_shared<Sha256>());
  std::vector<size_t> at(inputs.size(), 0);
  // Piece sizes run 1, 4, 13, 40, 121, … and wrap modulo 70001, so the 200 rounds cover small and
  // large batches.
  for (size_t piece = 1, round = 0; round < 200; ++round, piece = piece * 3 % 70001 + 1) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      // Once an input is used up, its later pieces are empty: the 3-byte input takes 1 byte, then
      // 2 (min(4, 2)), then 0.
      size_t n = std::min(piece, inputs[i].size() - at[i]);
      update(worker, hashes[i], std::string_view(inputs[i]).substr(at[i], n));
      at[i] += n;
    }
  }
  std::vector<std::string> hex(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Submits whatever the 200 rounds left over before finishing each hash.
    update(worker, hashes[i], std::string_view(inputs[i]).substr(at[i]));
    worker.Finish(hashes[i], &hex[i]);
  }
  worker.Wait();
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(hex[i], HexDigest(Sha256Of(inputs[i]))) << i;

  HashWorker dropped;
  auto pending = std::make_shared<Sha256>();
  // None of these is finished; the destructor must still hash them all before its thread ends.
  for (int i = 0; i < 100; ++i) update(dropped, pending, std::string(10000, 'x'));
}

}  // namespace
}  // namespace zpa
