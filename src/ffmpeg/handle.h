// The handle behind the FFmpeg interface. Visible to the tests, not meant
// for other components.
#pragma once

#include <shared_mutex>

#include "ffmpeg/ffmpeg.h"

namespace orva::ffmpeg {

// The concrete handle, filled once by its constructor from what the free function New resolved and
// probed. Its methods call the validators and the port range without a null check, so these must
// not be null; New ensures that by putting defaults in place of absent ones.
class ffmpeg final : public FFmpeg {
 public:
  ffmpeg(std::string binary, ValidatorPtr validatorIn, ValidatorPtr validatorOut,
         std::shared_ptr<net::Portranger> portrange, skills::Skills skills,
         std::int64_t logLines, std::int64_t historyLength,
         std::shared_ptr<session::Collector> collector);

  // Only Skills is part of this program; the rest stays inert.
  errors::Result<int> GetPort() override { return portrange_->Get(); }
  errors::Result<std::unique_ptr<process::Process>> New(const ProcessConfig&) override;
  // Both parser factories return a null pointer whatever they are given, so a caller must test the
  // result before using it.
  std::unique_ptr<probe::Parser> NewProbeParser(log::LoggerPtr) const override { return nullptr; }
  std::unique_ptr<parse::Parser> NewProcessParser(log::LoggerPtr, const std::string&,
                                                  const std::string&) const override {
    return nullptr;
  }
  void PutPort(int port) override { portrange_->Put(port); }
  errors::Status ReloadSkills() override;
  // Returns a copy without locking: skills_ is set in the constructor and no method here changes
  // it.
  skills::Skills Skills() const override { return skills_; }
  std::string Binary() const override { return binary_; }
  process::States States() const override;
  bool ValidateInputAddress(const std::string& a) const override { return validatorIn_->IsValid(a); }
  bool ValidateOutputAddress(const std::string& a) const override {
    return validatorOut_->IsValid(a);
  }

  // Unlike Binary(), these accessors return references into the handle for the class-type members,
  // so such a reference must not outlive it.
  const std::string& binary() const { return binary_; }
  const ValidatorPtr& validatorIn() const { return validatorIn_; }
  const ValidatorPtr& validatorOut() const { return validatorOut_; }
  const std::shared_ptr<net::Portranger>& portrange() const { return portrange_; }
  const std::shared_ptr<session::Collector>& collector() const { return collector_; }
  std::int64_t logLines() const { return logLines_; }
  std::int64_t historyLength() const { return historyLength_; }

 private:
  std::string binary_;
  ValidatorPtr validatorIn_;
  ValidatorPtr validatorOut_;
  std::shared_ptr<net::Portranger> portrange_;
  skills::Skills skills_;
  std::int64_t logLines_;
  std::int64_t historyLength_;
  std::shared_ptr<session::Collector> collector_;
  process::States states_;
  // Guards states_. It is mutable because States() is const and still has to lock it.
  mutable std::shared_mutex statesLock_;
};

}  // namespace orva::ffmpeg
