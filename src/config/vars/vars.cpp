#include "config/vars/vars.h"

#include <cstdlib>

namespace orva::config::vars {
namespace {

constexpr std::string_view kDisguised = "***";

// The text of an environment variable; set-but-empty counts as set.
const char* Lookup(const std::string& name) { return std::getenv(name.c_str()); }

}  // namespace

void Variables::Register(value::ValuePtr value, std::string name,
                         std::string env_name,
                         std::vector<std::string> env_alt_names,
                         std::string description, bool required,
                         bool disguise) {
  variable v;
  // Has to come before the move below empties the pointer. The field still holds what the value
  // was built with, so this text is the default.
  v.defVal = value->String();
  v.value = std::move(value);
  v.name = std::move(name);
  v.envName = std::move(env_name);
  v.envAltNames = std::move(env_alt_names);
  v.description = std::move(description);
  v.required = required;
  v.disguise = disguise;
  vars_.push_back(std::move(v));
}

Variables::variable* Variables::findVariable(std::string_view name) {
  for (variable& v : vars_) {
    // The first match wins; a later variable registered under the same name cannot be reached by
    // lookup.
    if (v.name == name) return &v;
  }
  return nullptr;
}

const Variables::variable* Variables::findVariable(std::string_view name) const {
  for (const variable& v : vars_) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

void Variables::SetDefault(std::string_view name) {
  variable* v = findVariable(name);
  if (v == nullptr) return;
  // The default was printed by the value itself, so it parses back.
  (void)v->value->Set(v->defVal);
}

void Variables::record(const variable& v, Level level, std::string text) {
  message m;
  m.message = std::move(text);
  // The value is copied as text now, so an entry shows the state at the time of recording, not
  // later changes.
  m.variable.Value = v.disguise ? std::string(kDisguised) : v.value->Redacted();
  m.variable.Name = v.name;
  m.variable.EnvName = v.envName;
  m.variable.Description = v.description;
  m.variable.Merged = v.merged;
  m.level = level;
  logs_.push_back(std::move(m));
}

void Variables::LogArgs(Level level, std::string_view name,
                        std::string_view format,
                        const std::vector<FormatArg>& args) {
  const variable* v = findVariable(name);
  if (v == nullptr) return;
  record(*v, level, Format(format, args));
}

void Variables::Merge() {
  for (variable& v : vars_) {
    if (v.envName.empty()) continue;
    const char* text = Lookup(v.envName);
    // Alternative names count only if the main one is not set; an empty main variable still wins.
    if (text == nullptr) {
      for (const std::string& alt : v.envAltNames) {
        text = Lookup(alt);
        if (text != nullptr) {
          // Recorded before Set runs, so this entry carries the value from before the merge.
          record(v, Level::kWarn, Format("deprecated name, please use %s", {v.envName}));
          break;
        }
      }
    }
    if (text == nullptr) continue;
    if (auto st = v.value->Set(text); !st) {
      record(v, Level::kError, st.error().Message());
    }
    // Also reached when Set failed: the flag says that the environment supplied a text, not that
    // it was accepted.
    v.merged = true;
  }
}

void Variables::Validate() {
  for (const variable& v : vars_) {
    // Gives each variable an entry even when nothing is wrong, so Messages can list the whole
    // configuration.
    record(v, Level::kInfo, "");
    if (auto st = v.value->Validate(); !st) {
      record(v, Level::kError, st.error().Message());
    }
    if (v.required && v.value->IsEmpty()) {
      record(v, Level::kError, "a value is required");
    }
  }
}

bool Variables::IsMerged(std::string_view name) const {
  const variable* v = findVariable(name);
  return v != nullptr && v->merged;
}

std::vector<std::string> Variables::EnvNames(std::string_view name) const {
  const variable* v = findVariable(name);
  if (v == nullptr) return {};
  std::vector<std::string> names;
  if (!v->envName.empty()) names.push_back(v->envName);
  names.insert(names.end(), v->envAltNames.begin(), v->envAltNames.end());
  return names;
}

void Variables::Transfer(const Variables& source) {
  for (variable& v : vars_) {
    const variable* s = source.findVariable(v.name);
    // Copies the flag alone, not the value, and leaves flags that are already set.
    if (s != nullptr && s->merged) v.merged = true;
  }
}

bool Variables::HasErrors() const {
  for (const message& m : logs_) {
    if (m.level == Level::kError) return true;
  }
  return false;
}

void Variables::Messages(const MessageFn& fn) const {
  for (const message& m : logs_) fn(m.level, m.message, m.variable);
}

void Variables::ResetLogs() { logs_.clear(); }

std::vector<std::string> Variables::Overrides() const { return {}; }

std::vector<std::string> Variables::Names() const {
  std::vector<std::string> names;
  names.reserve(vars_.size());
  for (const variable& v : vars_) names.push_back(v.name);
  return names;
}

const std::string* Variables::DefaultText(std::string_view name) const {
  const variable* v = findVariable(name);
  // The pointer refers into vars_, so a later Register may invalidate it.
  return v == nullptr ? nullptr : &v->defVal;
}

}  // namespace orva::config::vars
