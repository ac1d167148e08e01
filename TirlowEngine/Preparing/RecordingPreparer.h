// The application's interface to the preparer of one recording, free of any
// user-interface toolkit. The engine's Preparer implements it, and so does
// the application's scripted preparer.
//
// Every operation may be called from any thread and returns at once; none
// waits for a run. `discard`, which has to wait for the current run to end,
// hands back a future instead.
#pragma once

#include <future>
#include <optional>
#include <string>

#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/Preparing/PrepareStep.h"
#include "platform/foundation/Concurrency/Channel.h"

namespace tirlow {

// The progress of one run. It buffers without limit, finishes when the run
// succeeds and rethrows the run's error (a PrepareError, an AudioError other
// than `cancelled`, or a file or step error, unchanged) when it fails.
// Dropping it before its end, or receiving with a stop request, cancels the
// run.
using PrepareStream = platform::ChannelReceiver<PrepareProgress>;

class RecordingPreparer {
 public:
  virtual ~RecordingPreparer() = default;

  // A new run that resumes from the checkpoints still valid. `language`:
  // the code the person chose; absent = the one of a still valid aligning
  // record, else the detected one. `withoutPack`: go on without an
  // alignment pack. A run still going is cancelled; the new one waits for
  // it to end before it reports anything.
  virtual PrepareStream start(std::optional<std::string> language, bool withoutPack) = 0;
  // The same, redoing aligning and every step after it.
  virtual PrepareStream restartFromAligning(std::optional<std::string> language, bool withoutPack) = 0;
  // Cancels the current run, if any; changes nothing else.
  virtual void cancel() = 0;
  // Cancels the current run, waits for it to end, forgets the analysis and
  // deletes this recording's checkpoint folder. The future rethrows the
  // failure of naming or removing the folder.
  virtual std::future<void> discard() = 0;
  // The language the newest run settled on; absent until it has chosen one.
  virtual std::optional<std::string> language() const = 0;
  // The analysis of the newest run once it has finished; throws
  // AnalysisNotReady before that.
  virtual Analysis analysis() const = 0;
};

}  // namespace tirlow
