/*
 * Copies, compares and destroys JSON values of any depth while keeping call stack use bounded.
 * Copying and comparing each keep a worklist of pointer pairs on the heap: a pair is popped, its
 * scalars are handled at once, and the children of a container are pushed as new pairs.
 * Destruction recurses while a per-thread counter is below a limit, then moves nested containers
 * into a flat list and frees them one by one. The helpers look only one level down, which is what
 * that last step relies on.
 */
#include "encoding/json/value.h"

#include <vector>

namespace orva::encoding::json {

namespace {

bool IsContainer(const Value& v) { return v.IsArray() || v.IsObject(); }

bool HasNestedContainer(const Value& v) {
  if (v.IsArray()) {
    for (const Value& c : v.AsArray()) {
      if (IsContainer(c)) return true;
    }
  } else if (v.IsObject()) {
    for (const auto& [k, c] : v.AsObject()) {
      if (IsContainer(c)) return true;
    }
  }
  return false;
}

// Moves the containers held directly by `v` to `out`; what stays behind
// in `v` is flat and is destroyed without recursion.
void DetachContainers(Value& v, std::vector<Value>& out) {
  if (v.IsArray()) {
    // Moved elements stay in their slots, so the array keeps its size and the loop stays valid.
    for (Value& c : v.AsArray()) {
      if (IsContainer(c)) out.push_back(std::move(c));
    }
  } else if (v.IsObject()) {
    for (auto& [k, c] : v.AsObject()) {
      if (IsContainer(c)) out.push_back(std::move(c));
    }
  }
}

}  // namespace

Value::Value(const Value& other) {
  std::vector<std::pair<Value*, const Value*>> todo{{this, &other}};
  while (!todo.empty()) {
    auto [dst, src] = todo.back();
    todo.pop_back();
    switch (src->type()) {
      case Type::kArray: {
        const Array& from = src->AsArray();
        // The array gets its full size, filled with nulls, before any element address is queued;
        // growing it later would move the elements and leave dangling pointers in the worklist.
        dst->v_ = Array(from.size());
        Array& to = dst->AsArray();
        for (size_t i = 0; i < from.size(); ++i) todo.emplace_back(&to[i], &from[i]);
        break;
      }
      case Type::kObject: {
        dst->v_ = Object();
        Object& to = dst->AsObject();
        for (const auto& [k, v] : src->AsObject()) {
          // The source is already in key order, so each key belongs at the end and the hint saves
          // a search. Map nodes do not move, so the queued address survives later insertions.
          auto it = to.emplace_hint(to.end(), k, Value());
          todo.emplace_back(&it->second, &v);
        }
        break;
      }
      default:
        dst->v_ = src->v_;  // a scalar
    }
  }
}

Value& Value::operator=(const Value& other) {
  // The copy is complete before the old content goes, so assigning a value from one of its own
  // descendants, as in v = v.AsArray()[0], works.
  if (this != &other) *this = Value(other);
  return *this;
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x->type() != y->type()) return false;
    switch (x->type()) {
      case Value::Type::kArray: {
        const Value::Array& p = x->AsArray();
        const Value::Array& q = y->AsArray();
        if (p.size() != q.size()) return false;
        for (size_t i = 0; i < p.size(); ++i) todo.emplace_back(&p[i], &q[i]);
        break;
      }
      case Value::Type::kObject: {
        const Value::Object& p = x->AsObject();
        const Value::Object& q = y->AsObject();
        if (p.size() != q.size()) return false;
        // Both maps are sorted and equally long, so walking them in step pairs equal keys; the
        // first mismatch proves a difference.
        for (auto i = p.begin(), j = q.begin(); i != p.end(); ++i, ++j) {
          if (i->first != j->first) return false;
          todo.emplace_back(&i->second, &j->second);
        }
        break;
      }
      default:
        // Numbers compare as doubles: 0 equals -0, and a NaN makes a value unequal even to its own
        // copy.
        if (!(x->v_ == y->v_)) return false;  // scalars
    }
  }
  return true;
}

Value::~Value() {
  // Shallow nesting is freed by plain recursion, which is quicker; past a
  // bound on the depth the containers are taken apart without recursion.
  static constexpr int kRecursionLimit = 64;
  // Counts the container destructors now nested on this thread, across all values.
  static thread_local int depth = 0;
  if (!IsContainer(*this)) return;
  if (depth < kRecursionLimit) {
    ++depth;
    // Emptied here, not by the implicit member destruction after the body, so that the children's
    // destructors run while depth is raised.
    v_.emplace<std::monostate>();
    --depth;
    return;
  }
  if (!HasNestedContainer(*this)) return;
  std::vector<Value> pending;
  DetachContainers(*this, pending);
  while (!pending.empty()) {
    // Moved out before the pop, since DetachContainers may grow pending and invalidate references
    // into it.
    Value v = std::move(pending.back());
    pending.pop_back();
    DetachContainers(v, pending);
  }
}

}  // namespace orva::encoding::json
