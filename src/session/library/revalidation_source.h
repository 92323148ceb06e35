#pragma once

#include "records/recording_entry.h"
#include "session/revalidation/history_revalidation_source.h"

#include <optional>

namespace aurelin {

class TranslatorViewModel;

// What a revalidation sheet of the recording works on, as the library stands now: nothing
// while replays cannot open, without an audio path, or when its file is not there (inside the
// support folder). The recording's revalidation folder is named, not created.
[[nodiscard]] std::optional<HistoryRevalidationSource> revalidationSource(TranslatorViewModel& viewModel,
                                                                          const RecordingEntry& entry);

} // namespace aurelin
