// One piece of element memory that a pool has made, and its links in the
// list (lent or idle) that currently holds it.
//
// Concurrency: a node's links belong to the list that holds it and are
// guarded by that list's mutex (pool.h); while a node moves from one list to
// the other it belongs to the moving thread alone.
#ifndef VX_DIVA_POOL_POOL_NODE_H
#define VX_DIVA_POOL_POOL_NODE_H

namespace virelo {

struct pool_node {
  void* item;       // raw memory for one element; never null once made
  pool_node* prev;  // null at the head of its list
  pool_node* next;  // null at the end of its list
};

}  // namespace virelo

#endif
