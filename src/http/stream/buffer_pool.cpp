// The per-thread pool of buffer blocks that connections take and give back.

#include "http/stream/buffer_pool.hpp"

#include <vector>

#include "http/thread_cache.hpp"

namespace http {
namespace {

// Owns one thread's spare blocks as raw pointers, so copying is ruled out: two copies would each
// delete the same blocks.
struct BlockPool {
  std::vector<char*> blocks;
  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    for (char* block : blocks) {
      delete[] block;
    }
  }
};

BlockPool& pool() { return thread_cache<BlockPool>(); }

}  // namespace

void PooledBlockDeleter::operator()(char* block) const {
  auto& blocks = pool().blocks;
  // With 63 blocks held, this one is kept as the 64th; with 64 held it is freed.
  if (blocks.size() < kPooledBlocksPerThread) {
    blocks.push_back(block);
  } else {
    delete[] block;
  }
}

PooledBuffer take_pooled_buffer() {
  auto& blocks = pool().blocks;
  if (!blocks.empty()) {
    // The block given back last goes out first, still holding its old bytes.
    char* block = blocks.back();
    blocks.pop_back();
    return PooledBuffer(block);
  }
  return PooledBuffer(new char[kPooledBlockSize]);
}

}  // namespace http
