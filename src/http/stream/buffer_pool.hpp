#pragma once

#include <cstddef>
#include <memory>

namespace http {

// The size of the blocks of the per-thread buffer pool: the connection stream's read and write
// buffers, the reply's held-back body and its file pieces are each one block. The write buffer's
// size decides it (see kWriteBufferSize).
inline constexpr std::size_t kPooledBlockSize = 8192;
// The most blocks a thread's pool keeps for reuse; blocks given back beyond it are freed.
inline constexpr std::size_t kPooledBlocksPerThread = 64;

// Gives a block back to the pool of the thread that releases it.
struct PooledBlockDeleter {
  void operator()(char* block) const;
};
using PooledBuffer = std::unique_ptr<char[], PooledBlockDeleter>;

// A block of kPooledBlockSize bytes from this thread's pool, which goes back to the pool when
// released. Each worker thread keeps the blocks its connections gave back, so that a busy
// connection takes and returns the same few blocks instead of going to the allocator on every
// request.
PooledBuffer take_pooled_buffer();

}  // namespace http
