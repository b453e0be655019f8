// CowList<E>: a vector shared copy-on-write between copies, so that a game's snapshot costs no
// copy of its lists. Copying shares the elements and marks both lists shared; the first change
// through either (any non-const access) gives that list its own elements. For E =
// std::shared_ptr<T> the records are copied too (into one block), so a list never shares a
// record it may change. Const access never copies; a record reached through const access must
// not be changed. One CowList is used by one thread at a time, like a std::vector; lists that
// share elements may be used from different threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace umbervault::game {

template <typename E>
class CowList {
 public:
  using value_type = E;
  using iterator = E*;
  using const_iterator = const E*;

  CowList() = default;
  CowList(std::vector<E> items) : list_(std::make_shared<std::vector<E>>(std::move(items))) {}  // NOLINT
  CowList(std::initializer_list<E> items) : list_(std::make_shared<std::vector<E>>(items)) {}
  CowList(const CowList& other) : list_(other.list_) { markShared(other); }
  CowList(CowList&& other) noexcept
      : list_(std::move(other.list_)), shared_(other.shared_.load(std::memory_order_relaxed)) {}
  CowList& operator=(const CowList& other) {
    if (this != &other) {
      list_ = other.list_;
      markShared(other);
    }
    return *this;
  }
  CowList& operator=(CowList&& other) noexcept {
    list_ = std::move(other.list_);
    shared_.store(other.shared_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  ~CowList() = default;

  // Reading: never copies.
  const std::vector<E>& items() const { return list_ ? *list_ : none(); }
  operator const std::vector<E>&() const { return items(); }  // NOLINT: reads as the vector
  size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  const E& operator[](size_t i) const { return items()[i]; }
  const E& front() const { return items().front(); }
  const E& back() const { return items().back(); }
  const E* data() const { return items().data(); }
  const E* begin() const { return items().data(); }
  const E* end() const { return items().data() + items().size(); }

  // Changing: the list's own elements first.
  std::vector<E>& edit() {
    if (!list_) {
      list_ = std::make_shared<std::vector<E>>();
    } else if (shared_.load(std::memory_order_relaxed)) {
      list_ = copyOf(*list_);
    }
    shared_.store(false, std::memory_order_relaxed);
    return *list_;
  }
  E& operator[](size_t i) { return edit()[i]; }
  E& front() { return edit().front(); }
  E& back() { return edit().back(); }
  E* data() { return edit().data(); }
  E* begin() { return edit().data(); }
  E* end() {
    std::vector<E>& v = edit();
    return v.data() + v.size();
  }
  void push_back(E item) { edit().push_back(std::move(item)); }
  // A shared list lets go of its elements; an own one keeps its capacity.
  void clear() {
    if (list_ && !shared_.load(std::memory_order_relaxed)) {
      list_->clear();
      return;
    }
    list_.reset();
    shared_.store(false, std::memory_order_relaxed);
  }

  friend bool operator==(const CowList& a, const CowList& b) { return a.items() == b.items(); }
  friend bool operator==(const CowList& a, const std::vector<E>& b) { return a.items() == b; }

 private:
  template <typename T>
  struct IsRecord : std::false_type {};
  template <typename T>
  struct IsRecord<std::shared_ptr<T>> : std::true_type {};

  static const std::vector<E>& none() {
    static const std::vector<E> nothing;
    return nothing;
  }

  // Elements of src, records copied into one block for shared_ptr elements (null stays null).
  static std::shared_ptr<std::vector<E>> copyOf(const std::vector<E>& src) {
    if constexpr (IsRecord<E>::value) {
      using T = typename E::element_type;
      auto out = std::make_shared<std::vector<E>>();
      if (src.empty()) return out;
      out->reserve(src.size());
      std::shared_ptr<T[]> block = std::make_shared<T[]>(src.size());
      for (size_t i = 0; i < src.size(); ++i) {
        if (src[i] == nullptr) {
          out->emplace_back();
          continue;
        }
        block[i] = *src[i];
        out->emplace_back(block, &block[i]);
      }
      return out;
    } else {
      return std::make_shared<std::vector<E>>(src);
    }
  }

  void markShared(const CowList& other) {
    const bool shared = list_ != nullptr;
    other.shared_.store(shared, std::memory_order_relaxed);
    shared_.store(shared, std::memory_order_relaxed);
  }

  std::shared_ptr<std::vector<E>> list_;  // null: no elements
  // Another list may hold list_: change only a copy. Atomic because copying a const list marks it.
  mutable std::atomic<bool> shared_{false};
};

}  // namespace umbervault::game
