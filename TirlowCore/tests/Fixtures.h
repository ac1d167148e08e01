// Small analyses and projects shared by the document's tests.
#pragma once

#include <string>
#include <vector>

#include "TirlowCore/Project/ProjectFile.h"
#include "TirlowEngine/Model/Analysis.h"

namespace tirlow::fixtures {

inline Word word(const char* text, double start, double end, std::int64_t speaker, bool filler = false) {
  return Word(text, start, end, 0.9f, filler, speaker);
}

// Two speakers over 14 s: speaker 0, a long pause, speaker 1 with a shorter
// pause and a filler word, a pause, speaker 0 again. Frames 300-340 (3.0 to
// 3.4 s, inside the first pause) carry a filler probability of 0.45, so a
// filler appears there only at a high sensitivity.
inline Analysis speechAnalysis() {
  Analysis analysis;
  analysis.transcript.language = "en";
  analysis.transcript.words = {
      word("so", 0.5, 0.9, 0),     word("well", 1.0, 1.4, 0),  word("um", 1.5, 1.8, 0, true),
      word("the", 1.9, 2.2, 0),    word("yes", 4.5, 5.0, 1),   word("and", 5.1, 5.5, 1),
      word("then", 7.0, 7.5, 1),   word("uh", 7.6, 7.9, 1, true), word("right", 8.0, 8.6, 1),
      word("okay", 10.0, 10.5, 0), word("done", 10.6, 12.0, 0),
  };
  analysis.transcript.turns = {SpeakerTurn(0, TimeRange(0.5, 2.2)), SpeakerTurn(1, TimeRange(4.5, 8.6)),
                               SpeakerTurn(0, TimeRange(10.0, 12.0))};
  analysis.fillerProbabilities.assign(1400, 0.0f);
  for (int frame = 300; frame < 340; ++frame) analysis.fillerProbabilities[static_cast<std::size_t>(frame)] = 0.45f;
  analysis.music = {TimeRange(13.0, 13.5)};
  analysis.crossTalk = {};
  analysis.fillerModel = "trees-2";
  analysis.duration = 14.0;
  analysis.trackCount = 1;
  return analysis;
}

inline SourceRef sourceNamed(const std::string& name) {
  SourceRef source;
  source.bookmark = platform::Bytes{{1, 2, 3, 250}};
  source.name = name;
  source.bytes = 123456;
  source.modified = platform::Date{700000000.25};
  source.fingerprint = "sha256:" + std::string(64, 'a');
  source.contentHash = "sha256:" + std::string(64, 'b');
  return source;
}

inline ProjectFile projectWith(Analysis analysis) {
  ProjectFile project;
  project.sources = {sourceNamed("interview.wav")};
  project.speakers = {SpeakerInfo{"Ana"}, SpeakerInfo{"Ben"}};
  project.analysis = std::move(analysis);
  project.sensitivity = 0.5;
  return project;
}

// Every field holds something.
inline ProjectFile fullProject() {
  ProjectFile project = projectWith(speechAnalysis());
  project.analysis.mutate().sounds = {TimeRange(12.5, 12.8)};
  project.analysis.mutate().hesitations = {TimeRange(7.55, 7.95)};
  project.sources.push_back(sourceNamed("second/track.wav"));
  project.sources.back().contentHash.reset();
  project.decisions = {{"pause-2200", Decision::remove}, {"filler-1500", Decision::keep}};
  project.deleted = {TimeRange(0.5, 0.9), TimeRange(10.6, 12.0)};
  project.speakerOverrides = {{TimeRange(4.5, 8.6), 0}, {TimeRange(10.0, 12.0), 1}};
  project.settings = RenderSettings(false, 0.4, false, true, 1.5);
  project.sensitivity = 0.8;
  return project;
}

}  // namespace tirlow::fixtures
