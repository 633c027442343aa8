/*
 * Keeps the slot for the one current post-recording job and wraps event sending, delays and
 * main-thread posting for the pipeline. A job and its slot share an atomic flag: aborting sets the
 * flag and empties the slot under job_mutex_ without waiting, so the job's thread may run on until
 * it next reads the flag.
 */
#include "capture/capture_app.h"

#include <boost/asio/steady_timer.hpp>

namespace orvane {

std::string_view manual_reason_text(DeliveryOutcome outcome) {
  switch (outcome) {
    case DeliveryOutcome::NoTarget: return "no-target";
    case DeliveryOutcome::InspectionUnavailable: return "inspection-unavailable";
    case DeliveryOutcome::PasteFailed: return "paste-failed";
    case DeliveryOutcome::Delivered: break;
  }
  return "paste-failed";
}

std::shared_ptr<std::atomic<bool>> CaptureApp::begin_job(std::filesystem::path recording_file) {
  auto token = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(job_mutex_);
  // The slot holds one job, so a job still in it is told to stop before its entry is overwritten.
  if (running_job_) running_job_->aborted->store(true);
  running_job_ = RunningJob{++job_counter_, token, std::move(recording_file)};
  return token;
}

void CaptureApp::end_job(const std::shared_ptr<std::atomic<bool>>& token) {
  std::lock_guard lock(job_mutex_);
  // Compares the pointer, not the flag's value: if job B replaced job A, A's late call finds B's
  // token and leaves B registered.
  if (running_job_ && running_job_->aborted == token) running_job_.reset();
}

bool CaptureApp::job_running() const {
  std::lock_guard lock(job_mutex_);
  return running_job_.has_value();
}

bool CaptureApp::abort_running_job() {
  std::lock_guard lock(job_mutex_);
  if (!running_job_) return false;
  running_job_->aborted->store(true);
  running_job_.reset();
  return true;
}

void CaptureApp::abandon_running_job() {
  std::filesystem::path file;
  {
    std::lock_guard lock(job_mutex_);
    if (!running_job_) return;
    running_job_->aborted->store(true);
    // Moved out under the lock so that the deletion below runs without holding job_mutex_.
    file = std::move(running_job_->recording_file);
    running_job_.reset();
  }
  // A write still under way goes on into the removed file; the job, seeing
  // itself aborted, removes whatever it wrote after this.
  std::error_code ignored;
  // The job may have deleted the file already, so a failed removal is ignored.
  if (!file.empty()) std::filesystem::remove(file, ignored);
}

void CaptureApp::emit_capture_state(const CapturePayload& payload) {
  (void)services.events->emit_to(kCaptureWindow, kCaptureStateEvent, serialize_capture_payload(payload));
}

void CaptureApp::emit_capture_state(const CapturePayload& payload, std::uint64_t card_generation) {
  auto named = serialize_capture_payload(payload);
  // Named here, the generation stays that of the caller's show; CaptureCardEmitter adds the
  // current one only when the member is absent.
  named[kCardGenerationMember] = card_generation;
  (void)services.events->emit_to(kCaptureWindow, kCaptureStateEvent, named);
}

void CaptureApp::emit_audio_level(const AudioLevel& level) {
  (void)services.events->emit_to(kCaptureWindow, kAudioLevelEvent, serialize_audio_level(level));
}

void CaptureApp::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<boost::asio::steady_timer>(services.runtime->io(), delay);
  // The handler holds the timer's own shared_ptr: without it the timer would be destroyed on
  // return, which cancels the wait, and the task would be skipped.
  timer->async_wait([timer, task = std::move(task)](const boost::system::error_code& ec) {
    if (!ec) task();
  });
}

void CaptureApp::post_to_main(std::function<void()> task) {
  if (services.post_to_main) services.post_to_main(std::move(task));
}

}  // namespace orvane
