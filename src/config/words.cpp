#include "config/words.h"

#include <array>

#include "math/rand/rand.h"

namespace orva::config {
namespace {

constexpr std::array<std::string_view, 100> kAdjectives = {
    "agile",    "amber",    "ancient",  "arctic",   "autumn",   "bold",
    "brave",    "breezy",   "bright",   "brisk",    "calm",     "candid",
    "clever",   "cobalt",   "cosmic",   "crimson",  "crisp",    "curious",
    "daring",   "dawn",     "deep",     "distant",  "dusty",    "eager",
    "early",    "electric", "emerald",  "even",     "fair",     "fancy",
    "fearless", "fiery",    "floral",   "fluent",   "frosty",   "gentle",
    "gilded",   "glad",     "golden",   "graceful", "grand",    "green",
    "happy",    "hidden",   "hollow",   "humble",   "icy",      "ivory",
    "jolly",    "keen",     "kind",     "lively",   "lone",     "lucky",
    "lunar",    "marble",   "mellow",   "merry",    "misty",    "modest",
    "mossy",    "noble",    "northern", "olive",    "patient",  "plain",
    "polar",    "proud",    "quick",    "quiet",    "rapid",    "rare",
    "rustic",   "sandy",    "scarlet",  "serene",   "shady",    "silent",
    "silver",   "sleek",    "smooth",   "snowy",    "solar",    "sturdy",
    "sunny",    "swift",    "tender",   "tidy",     "tranquil", "vast",
    "velvet",   "vivid",    "warm",     "wild",     "windy",    "wise",
    "witty",    "young",    "zealous",  "zesty",
};

constexpr std::array<std::string_view, 100> kNouns = {
    "anchor",  "antelope", "aspen",   "badger",  "basin",   "beacon",
    "birch",   "bison",    "brook",   "canyon",  "cedar",   "cliff",
    "cloud",   "comet",    "coral",   "cove",    "crane",   "creek",
    "delta",   "dune",     "eagle",   "ember",   "falcon",  "fern",
    "fjord",   "forest",   "fox",     "galaxy",  "garden",  "geyser",
    "glacier", "grove",    "harbor",  "hawk",    "heron",   "hill",
    "horizon", "island",   "jaguar",  "lagoon",  "lake",    "lantern",
    "lark",    "meadow",   "mesa",    "meteor",  "moose",   "moth",
    "nebula",  "oak",      "ocean",   "orchid",  "osprey",  "otter",
    "owl",     "panther",  "peak",    "pebble",  "pine",    "planet",
    "plateau", "prairie",  "quartz",  "rain",    "raven",   "reef",
    "ridge",   "river",    "robin",   "sequoia", "shore",   "sparrow",
    "spring",  "spruce",   "star",    "stone",   "summit",  "swan",
    "thunder", "tide",     "tiger",   "trail",   "tundra",  "valley",
    "vine",    "violet",   "volcano", "walnut",  "wave",    "willow",
    "wind",    "wolf",     "wren",    "yak",     "yew",     "zebra",
    "zephyr",  "heath",    "lynx",    "marsh",
};

errors::Result<std::string_view> Pick(std::span<const std::string_view> words) {
  return words[ORVA_TRY(math::rand::Below(words.size()))];
}

}  // namespace

std::span<const std::string_view> NameAdjectives() { return kAdjectives; }
std::span<const std::string_view> NameNouns() { return kNouns; }

errors::Result<std::string> RandomName() {
  std::string name(ORVA_TRY(Pick(kAdjectives)));
  name += '-';
  name += ORVA_TRY(Pick(kNouns));
  name += '-';
  name += ORVA_TRY(math::rand::StringWithCharset(4, "0123456789"));
  return name;
}

}  // namespace orva::config
