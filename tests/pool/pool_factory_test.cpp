// The registry: its key, what it does with something else under that key,
// tearing down, first use, and every allocation failure.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <new>
#include <string>
#include <vector>

#include "pool/buffer.h"
#include "pool/pool_factory.h"
#include "pool/pool_factory_slot.h"
#include "pool/pool_testing.h"

#include "support/heap_counter.h"
#include "pool_probe.h"

namespace {

typedef virelo::buffer<640> audio_buffer;  // as the channel uses it
namespace pool_testing = virelo::pool_testing;

const std::string audio_key = "virelo::buffer<BufferLength>";

class pool_registry_test : public ::testing::Test {
 protected:
  void TearDown() override {
    pool_testing::reset();
    heap_counter::fail_nth(0);
  }
};

// A pool that writes its key into a shared log when it is released.
template <typename Pool>
class logged : public Pool {
 public:
  logged(std::vector<std::string>* log, std::string key) : log_(log), key_(std::move(key)) {}
  void release() override {
    log_->push_back(key_);
    Pool::release();
  }

 private:
  std::vector<std::string>* log_;
  std::string key_;
};

TEST_F(pool_registry_test, instance_is_one_registry) {
  virelo::pool_factory* first = virelo::pool_factory::instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(virelo::pool_factory::instance(), first);
}

TEST_F(pool_registry_test, no_memory_for_the_registry_leaves_it_to_the_next_call) {
  virelo::pool_factory_slot slot;
  pool_testing::fail_next(pool_testing::allocation::registry);
  EXPECT_THROW(slot.get(), std::bad_alloc);
  EXPECT_EQ(slot.peek(), nullptr);

  virelo::pool_factory* made = slot.get();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(slot.get(), made);
  delete made;
}

TEST_F(pool_registry_test, first_get_pool_registers_one_pool_under_the_key) {
  registry_probe registry;
  virelo::pool<audio_buffer>* p = registry.get_pool<audio_buffer>();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(registry.pools.size(), 1u);
  EXPECT_EQ(registry.pools.begin()->first, audio_key);
  EXPECT_EQ(registry.pools.begin()->first.size(), 28u);
  EXPECT_EQ(registry.pools.begin()->second, p);
  EXPECT_EQ(registry.get_pool<audio_buffer>(), p);
  EXPECT_EQ(registry.pools.size(), 1u);
}

TEST_F(pool_registry_test, something_else_under_the_key_gives_null_and_stays) {
  std::vector<std::string> log;
  registry_probe registry;
  virelo::base_pool* other = new logged<virelo::pool<virelo::buffer<320>>>(&log, "other");
  registry.pools.emplace(audio_key, other);

  EXPECT_EQ(registry.get_pool<audio_buffer>(), nullptr);
  EXPECT_EQ(registry.get_pool<audio_buffer>(), nullptr);
  ASSERT_EQ(registry.pools.size(), 1u);
  EXPECT_EQ(registry.pools.begin()->second, other);
  EXPECT_TRUE(registry.unlocked());
}

// The key holds one pool of buffers; its buffer type is whichever the first
// user asked for, and the pool found (and cached) for that type is never
// given out for another.
TEST_F(pool_registry_test, the_pool_under_the_key_is_given_out_for_its_own_buffer_type_only) {
  typedef virelo::buffer<320> small_buffer;
  for (bool audio_first : {true, false}) {
    SCOPED_TRACE(audio_first ? "audio buffers first" : "other buffers first");
    registry_probe registry;
    if (audio_first) {
      virelo::pool<audio_buffer>* audio = registry.get_pool<audio_buffer>();
      ASSERT_NE(audio, nullptr);
      EXPECT_EQ(registry.get_pool<audio_buffer>(), audio) << "the same pool again";
      EXPECT_EQ(registry.get_pool<small_buffer>(), nullptr);
      EXPECT_EQ(registry.get_pool<audio_buffer>(), audio);
    } else {
      virelo::pool<small_buffer>* small = registry.get_pool<small_buffer>();
      ASSERT_NE(small, nullptr);
      EXPECT_EQ(registry.get_pool<audio_buffer>(), nullptr);
      EXPECT_EQ(registry.get_pool<small_buffer>(), small);
    }
    EXPECT_EQ(registry.pools.size(), 1u);
    EXPECT_TRUE(registry.unlocked());
  }
}

TEST_F(pool_registry_test, tearing_down_releases_every_pool_once_in_key_order) {
  const char* keys[] = {"b", "\xC3\xA9", "a", "z", "ab"};
  for (bool release_all_first : {false, true}) {
    SCOPED_TRACE(release_all_first ? "release_all, then destruction" : "destruction");
    std::vector<std::string> log;
    registry_probe* registry = new registry_probe;
    for (const char* key : keys) {
      registry->pools.emplace(key, new logged<virelo::pool<virelo::buffer<16>>>(&log, key));
    }
    // A pool of the right type under the audio key is found and used.
    auto* audio = new logged<virelo::pool<audio_buffer>>(&log, audio_key);
    registry->pools.emplace(audio_key, audio);
    EXPECT_EQ(registry->get_pool<audio_buffer>(), audio);

    if (release_all_first) {
      registry->release_all();
      EXPECT_EQ(registry->pools.size(), 6u) << "release_all removed entries";
      EXPECT_EQ(registry->get_pool<audio_buffer>(), nullptr) << "a released pool was handed out";
    }
    delete registry;
    // Byte order: a prefix first, and bytes above 0x7F after every ASCII one.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "ab", "b", audio_key, "z", "\xC3\xA9"}));
  }
}

TEST_F(pool_registry_test, release_all_on_an_empty_registry_does_nothing) {
  registry_probe registry;
  registry.release_all();
  EXPECT_TRUE(registry.pools.empty());
  EXPECT_TRUE(registry.unlocked());
  EXPECT_NE(registry.get_pool<audio_buffer>(), nullptr);
}

TEST_F(pool_registry_test, no_memory_for_the_pool_object_gives_null_and_registers_nothing) {
  registry_probe registry;
  pool_testing::fail_next(pool_testing::allocation::pool_object);
  EXPECT_EQ(registry.get_pool<audio_buffer>(), nullptr);
  EXPECT_TRUE(registry.pools.empty());
  EXPECT_TRUE(registry.unlocked());
  EXPECT_NE(registry.get_pool<audio_buffer>(), nullptr);
}

TEST_F(pool_registry_test, no_memory_for_the_key_or_the_entry_raises_and_registers_nothing) {
  // get_pool's first heap allocation is the pool object, then come the key
  // text and the map entry, in an order that is the map's business.
  const struct {
    long failing_allocation;
    bool raises;
  } cases[] = {{1, false}, {2, true}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("allocation " + std::to_string(c.failing_allocation));
    registry_probe registry;
    heap_counter::scope heap;
    heap_counter::fail_nth(c.failing_allocation);
    if (c.raises) {
      EXPECT_THROW(registry.get_pool<audio_buffer>(), std::bad_alloc);
    } else {
      EXPECT_EQ(registry.get_pool<audio_buffer>(), nullptr);
    }
    heap_counter::fail_nth(0);
    EXPECT_EQ(heap.balance(), 0) << "the new pool was kept";
    EXPECT_TRUE(registry.pools.empty());
    EXPECT_TRUE(registry.unlocked());
    EXPECT_NE(registry.get_pool<audio_buffer>(), nullptr);
  }
}

TEST_F(pool_registry_test, once_the_pool_exists_get_pool_takes_no_lock) {
  registry_probe registry;
  virelo::pool<audio_buffer>* p = registry.get_pool<audio_buffer>();
  registry.pools_mutex.lock();
  std::future<virelo::pool<audio_buffer>*> other =
      std::async(std::launch::async, [&registry] { return registry.get_pool<audio_buffer>(); });
  // Not a measure of speed: a get_pool that waits for pools_mutex never
  // finishes while it is held, however long this waits.
  const bool finished = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  registry.pools_mutex.unlock();
  EXPECT_TRUE(finished) << "get_pool waited for pools_mutex";
  EXPECT_EQ(other.get(), p);
}

}  // namespace
