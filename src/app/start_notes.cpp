/*
 * Keeps start-up notes in one function-local list, which adding appends to and taking leaves
 * empty, without any locking.
 */
#include "app/start_notes.h"

#include <utility>

namespace aurelin {

namespace {

std::vector<StartNote>& notes()
{
    static std::vector<StartNote> kept;
    return kept;
}

} // namespace

void noteAtStart(StartNote note)
{
    notes().push_back(std::move(note));
}

std::vector<StartNote> takeStartNotes()
{
    return std::exchange(notes(), {});
}

} // namespace aurelin
