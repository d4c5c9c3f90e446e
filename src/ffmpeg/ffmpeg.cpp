/*
 * Builds the handle in one pass: New resolves the executable, settles the collaborators, probes
 * the capabilities and only then constructs the object. A step that fails returns at once, so a
 * handle exists only with a resolved path and probed skills. Starting a process and reloading
 * skills both answer with an error and change nothing.
 */
#include "ffmpeg/ffmpeg.h"

#include <mutex>

#include "ffmpeg/handle.h"
#include "ffmpeg/skills/probe.h"
#include "os/exec/program.h"

namespace orva::ffmpeg {
namespace {

// Context for a failed resolution and a failed probe alike, so callers see one prefix for both.
constexpr std::string_view kInvalidBinary = "invalid ffmpeg binary given";

// A null validator becomes one built from two empty lists. Each call builds its own, so input and
// output never share a default.
errors::Result<ValidatorPtr> OrEmptyValidator(const ValidatorPtr& given) {
  if (given) return given;
  return ValidatorPtr(ORVA_TRY(NewValidator({}, {})));
}

}  // namespace

FFmpeg::~FFmpeg() = default;

ffmpeg::ffmpeg(std::string binary, ValidatorPtr validatorIn, ValidatorPtr validatorOut,
               std::shared_ptr<net::Portranger> portrange, skills::Skills skills,
               std::int64_t logLines, std::int64_t historyLength,
               std::shared_ptr<session::Collector> collector)
    : binary_(std::move(binary)),
      validatorIn_(std::move(validatorIn)),
      validatorOut_(std::move(validatorOut)),
      portrange_(std::move(portrange)),
      skills_(std::move(skills)),
      logLines_(logLines),
      historyLength_(historyLength),
      collector_(std::move(collector)) {}

errors::Result<std::unique_ptr<process::Process>> ffmpeg::New(const ProcessConfig&) {
  return errors::Fail("starting processes is not supported");
}

errors::Status ffmpeg::ReloadSkills() {
  return errors::Fail("reloading skills is not supported");
}

process::States ffmpeg::States() const {
  // The copy is made before the lock is released, so the caller can read it without locking.
  std::shared_lock lock(statesLock_);
  return states_;
}

errors::Result<std::unique_ptr<FFmpeg>> New(const HandleConfig& config) {
  auto program = ORVA_TRY_WRAP(
      os::exec::Prepare(config.Binary, config.BinaryControllers, config.Self), kInvalidBinary);

  ValidatorPtr in = ORVA_TRY(OrEmptyValidator(config.ValidatorIn));
  ValidatorPtr out = ORVA_TRY(OrEmptyValidator(config.ValidatorOut));
  std::shared_ptr<net::Portranger> portrange =
      config.Portrange ? config.Portrange : std::make_shared<net::dummy>();
  std::shared_ptr<session::Collector> collector =
      config.Collector ? config.Collector : std::make_shared<session::nullCollector>();

  auto probed =
      ORVA_TRY_WRAP(skills::New(program, skills::Sources{.self = config.Self}), kInvalidBinary);

  // program.path is moved out only here, because skills::New above still needs program whole.
  return std::make_unique<ffmpeg>(std::move(program.path), std::move(in), std::move(out),
                                  std::move(portrange), std::move(probed), config.LogLines,
                                  config.HistoryLength, std::move(collector));
}

}  // namespace orva::ffmpeg
