#pragma once

#include "base/date.h"
#include "records/material_note.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <map>
#include <optional>
#include <vector>

namespace aurelin {

// The user's reference notes and the choice of those in use, whose texts make up the
// background that answers draw on. Stored whole as "prompter.json" in the support folder.
// The scene maps and `knowledge` are older data, read only to migrate them once.
struct PrompterLibrary {
    static constexpr QStringView fileName = u"prompter.json";

    std::vector<MaterialNote> notes;          // in the order they were added
    std::vector<QUuid> enabledNoteIDs;        // in the order they were marked; may name deleted notes
    std::map<QString, std::vector<QUuid>> sceneNoteIDs;
    QString knowledge;
    std::map<QString, QString> sceneKnowledge;

    [[nodiscard]] static PrompterLibrary empty() { return {}; }

    // Drops every occurrence of id from the notes in use and, when used, puts it last.
    void setNote(const QUuid& id, bool used);
    // The notes in use, in the order they were marked; ids without a note are skipped.
    [[nodiscard]] std::vector<MaterialNote> enabledNotes() const;
    // "【title】" and the trimmed text of each note in use, joined by blank lines.
    [[nodiscard]] QString background() const;

    // The older typed-in texts as notes in use, when there are no notes yet; the older texts
    // are cleared either way unless notes already exist.
    [[nodiscard]] PrompterLibrary migratingLegacyBlobs(Date now) const;
    // The older per-scene choices as the one list of notes in use, when nothing is marked yet.
    [[nodiscard]] PrompterLibrary adoptingLegacySceneReferences() const;

    // Missing or null keys take the empty values; a present key of the wrong shape, or any
    // malformed note, throws JsonError.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static PrompterLibrary fromJson(const QJsonValue& value, Date now);

    // The library as the file holds it, migrated. A migrated library is to be written back
    // (`migrated`), and only then; the reader does it, off the main thread. An unreadable file
    // is left alone and must not be overwritten later in the run.
    enum class FileState { missing, loaded, unreadable };
    struct Loaded;
    [[nodiscard]] static Loaded load(const QString& supportFolder, Date now);
    // Writes the whole library atomically and owner-only, on the disk when it returns (it waits
    // for the disk: never on the main thread); the error text on failure.
    [[nodiscard]] std::optional<QString> save(const QString& supportFolder) const;

    friend bool operator==(const PrompterLibrary& a, const PrompterLibrary& b);
};

struct PrompterLibrary::Loaded {
    PrompterLibrary library;
    FileState state = FileState::missing;
    bool migrated = false; // differs from the file: to be written back
};

} // namespace aurelin
