#include "log/tee.h"

#include <utility>

namespace orva::log {
namespace {

class TeeWriter final : public Writer {
 public:
  explicit TeeWriter(std::vector<std::shared_ptr<Writer>> writers) : writers_(std::move(writers)) {}

  errors::Status Write(const Event& event) override {
    errors::Status first;
    for (const auto& writer : writers_) {
      errors::Status status = writer->Write(event);
      if (!status && first) first = std::move(status);
    }
    return first;
  }

 private:
  std::vector<std::shared_ptr<Writer>> writers_;
};

}  // namespace

std::shared_ptr<Writer> NewTeeWriter(std::vector<std::shared_ptr<Writer>> writers) {
  return std::make_shared<TeeWriter>(std::move(writers));
}

}  // namespace orva::log
