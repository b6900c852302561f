#pragma once
// The script's shares of objects that others may keep beyond its handle (maps that queries
// read, indexes whose results still score against them): the script's handle is one share,
// every keeper takes another, and the destructor command drops only the script's, so the object
// is freed when the last of them goes, never while a keeper still reads it. Objects the script
// does not own come as shares that free nothing: their owner keeps them.
//
//   static TieShares<TeraMap> maps;
//   TeraMap* m = maps.own(new TeraMap);                  // the script's
//   std::shared_ptr<const TeraMap> keep = maps.share(m);  // a keeper's, before the handle goes
//   maps.release(m);                                      // the script's share dropped

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

// One lock for every interpreter of the process. Instances are meant to be never destroyed
// (made with new): keepers may outlive static destruction.
template <class T>
class TieShares {
 public:
  // Makes `object` (new, or null) the script's; the object itself.
  T* own(T* object) {
    if (!object) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    of_script_[object] = std::shared_ptr<T>(object);
    return object;
  }
  // The same, freed by `deleter` when the last share goes; `std::get_deleter` on any counted
  // share reaches it (what the deleter keeps goes after the object).
  template <class D>
  T* own(T* object, D deleter) {
    if (!object) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    of_script_[object] = std::shared_ptr<T>(object, std::move(deleter));
    return object;
  }
  // Of the script's objects a counted share, of every other object (also null) one that frees
  // nothing.
  std::shared_ptr<T> share(const T* object) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = of_script_.find(object);
      if (it != of_script_.end()) return it->second;
    }
    return std::shared_ptr<T>(const_cast<T*>(object), [](T*) {});
  }
  // True when the script holds a share of `object`.
  bool owned(const T* object) {
    std::lock_guard<std::mutex> guard(lock_);
    return of_script_.count(object) != 0;
  }
  // The shares of the script's `object` beyond the script's own (0 for any other object).
  long keepers(const T* object) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = of_script_.find(object);
    return it == of_script_.end() ? 0 : it->second.use_count() - 1;
  }
  // Drops the script's share: the object is freed unless a keeper holds it. False when the
  // script holds no share of it.
  bool release(const T* object) {
    std::shared_ptr<T> last;  // freed outside the lock
    std::lock_guard<std::mutex> guard(lock_);
    auto it = of_script_.find(object);
    if (it == of_script_.end()) return false;
    last = std::move(it->second);
    of_script_.erase(it);
    return true;
  }

 private:
  std::mutex lock_;
  std::unordered_map<const T*, std::shared_ptr<T>> of_script_;
};
