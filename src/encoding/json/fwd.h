// Forward declarations, so that a record's header can declare its binding
// table without pulling in the whole JSON component.
#pragma once

namespace orva::encoding::json {

template <class R>
class Fields;
class Decoder;
class Writer;
class Value;

}  // namespace orva::encoding::json
