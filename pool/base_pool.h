// What the registry (pool_factory.h) knows of a pool: that it can be told to
// go away. Pools of any element type are held through this interface.
//
// Concurrency: release() must not race any other use of the pool; the
// registry calls it under its own mutex and only when it is torn down.
#ifndef VX_DIVA_POOL_BASE_POOL_H
#define VX_DIVA_POOL_BASE_POOL_H

namespace virelo {

class base_pool {
 public:
  // [0] Destroys the pool and frees the pool object itself; the caller's
  // pointer is invalid afterwards.
  virtual void release() = 0;
  // [1]
  virtual ~base_pool() {}
};

}  // namespace virelo

#endif
