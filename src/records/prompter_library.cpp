/*
 * Keeps reference notes together with an ordered list of the ids in use, builds the background
 * text from them, and stores everything in one JSON file. Loading decodes the file and then runs
 * two migrations in a fixed order: older free texts become notes, then older lists per scene are
 * merged into the single list. Each migration returns a copy, so load() can compare before and
 * after to report a change. The migrated library reaches the disk only through save().
 */
#include "records/prompter_library.h"

#include "base/atomic_file.h"
#include "base/json.h"
#include "base/text.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>

#include <algorithm>

namespace aurelin {
namespace {

QJsonArray idArray(const std::vector<QUuid>& ids)
{
    QJsonArray array;
    for (const QUuid& id : ids) {
        array.append(json::toJson(id));
    }
    return array;
}

// One bad id rejects the whole array instead of being skipped. Order and duplicates are kept as
// read.
std::vector<QUuid> readIds(const QJsonValue& value)
{
    if (!value.isArray()) {
        throw JsonError(QStringLiteral("Expected an array of note ids"));
    }
    std::vector<QUuid> ids;
    for (const QJsonValue& element : value.toArray()) {
        const auto id = json::toUuid(element);
        if (!id) {
            throw JsonError(QStringLiteral("Attempted to decode UUID from invalid UUID string"));
        }
        ids.push_back(*id);
    }
    return ids;
}

// The id is new on each call, so migrating the same file again without saving gives the notes
// different ids. The source keeps its default, manual.
MaterialNote migratedNote(QString title, QString text, Date now)
{
    MaterialNote note;
    note.id = QUuid::createUuid();
    note.title = std::move(title);
    note.text = std::move(text);
    note.updatedAt = now;
    return note;
}

QString filePath(const QString& supportFolder)
{
    return QDir(supportFolder).filePath(PrompterLibrary::fileName.toString());
}

} // namespace

void PrompterLibrary::setNote(const QUuid& id, bool used)
{
    // Erasing first keeps the id from being listed twice, and it also moves a note that is
    // switched on again to the end: [A, B] becomes [B, A] after setNote(A, true).
    std::erase(enabledNoteIDs, id);
    if (used) {
        enabledNoteIDs.push_back(id);
    }
}

std::vector<MaterialNote> PrompterLibrary::enabledNotes() const
{
    std::vector<MaterialNote> enabled;
    // Walking the ids rather than the notes gives the result the order of the enabled list. An id
    // without a matching note is passed over here but stays in the list.
    for (const QUuid& id : enabledNoteIDs) {
        const auto note = std::find_if(notes.begin(), notes.end(), [&](const MaterialNote& n) { return n.id == id; });
        if (note != notes.end()) {
            enabled.push_back(*note);
        }
    }
    return enabled;
}

QString PrompterLibrary::background() const
{
    QStringList blocks;
    for (const MaterialNote& note : enabledNotes()) {
        // Notes hold their text untrimmed, so it is trimmed here: title "A" with text " x " gives
        // "【A】", a line break and "x". A blank note still contributes its heading.
        blocks.append(u'【' + note.title + QStringLiteral("】\n") + text::trimmed(note.text));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

PrompterLibrary PrompterLibrary::migratingLegacyBlobs(Date now) const
{
    // With at least one note present the older texts are left where they are, neither adopted nor
    // cleared.
    if (!notes.empty()) {
        return *this;
    }
    PrompterLibrary migrated = *this;
    const auto adopt = [&](QString title, const QString& text) {
        MaterialNote note = migratedNote(std::move(title), text::trimmed(text), now);
        // The new note is in use at once, behind ids already listed. This also leaves the enabled
        // list non-empty, so the scene step that follows in load() does nothing after an adoption.
        migrated.enabledNoteIDs.push_back(note.id);
        migrated.notes.push_back(std::move(note));
    };
    if (!text::isBlank(knowledge)) {
        adopt(QStringLiteral("我的基本情况"), knowledge);
    }
    for (const auto& [scene, text] : sceneKnowledge) { // ascending by key
        if (!text::isBlank(text)) {
            adopt(scene + QStringLiteral("资料"), text);
        }
    }
    // Blank texts are cleared as well, so a library that held nothing but those still differs from
    // what was read, and load() reports it as migrated.
    migrated.knowledge.clear();
    migrated.sceneKnowledge.clear();
    return migrated;
}

PrompterLibrary PrompterLibrary::adoptingLegacySceneReferences() const
{
    // A list of enabled ids that already has entries wins outright; the scene lists are then kept
    // as they are and not merged in.
    if (!enabledNoteIDs.empty() || sceneNoteIDs.empty()) {
        return *this;
    }
    PrompterLibrary adopted = *this;
    for (const auto& [scene, ids] : sceneNoteIDs) { // ascending by key
        for (const QUuid& id : ids) {
            // A note used by several scenes is taken once, at its first place: scenes a with [1,
            // 2] and b with [2, 3] give [1, 2, 3].
            if (std::find(adopted.enabledNoteIDs.begin(), adopted.enabledNoteIDs.end(), id)
                == adopted.enabledNoteIDs.end()) {
                adopted.enabledNoteIDs.push_back(id);
            }
        }
    }
    // If the scene lists stayed, switching off every note later would leave the enabled list
    // empty, and the next load would bring the old choices back.
    adopted.sceneNoteIDs.clear();
    return adopted;
}

QJsonObject PrompterLibrary::toJson() const
{
    QJsonArray noteArray;
    for (const MaterialNote& note : notes) {
        noteArray.append(note.toJson());
    }
    QJsonObject scenes;
    for (const auto& [scene, ids] : sceneNoteIDs) {
        scenes.insert(scene, idArray(ids));
    }
    QJsonObject sceneTexts;
    for (const auto& [scene, text] : sceneKnowledge) {
        sceneTexts.insert(scene, text);
    }
    // The older fields are written too, even when empty, so a library that has not been migrated
    // survives a save and a load.
    return QJsonObject{
        {QStringLiteral("notes"), noteArray},
        {QStringLiteral("enabledNoteIDs"), idArray(enabledNoteIDs)},
        {QStringLiteral("sceneNoteIDs"), scenes},
        {QStringLiteral("knowledge"), knowledge},
        {QStringLiteral("sceneKnowledge"), sceneTexts},
    };
}

PrompterLibrary PrompterLibrary::fromJson(const QJsonValue& value, Date now)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected a library object"));
    }
    const QJsonObject object = value.toObject();
    PrompterLibrary library;
    // An absent key leaves its part of the library empty, but an error in a single note throws and
    // gives up the whole read.
    if (const auto array = json::ifPresent(object, u"notes", json::requiredArray)) {
        for (const QJsonValue& element : *array) {
            library.notes.push_back(MaterialNote::fromJson(element, now));
        }
    }
    // Fetches the raw value without checking its type, since readIds() itself rejects anything but
    // an array.
    if (const auto ids = json::ifPresent(object, u"enabledNoteIDs", json::required)) {
        library.enabledNoteIDs = readIds(*ids);
    }
    if (const auto scenes = json::ifPresent(object, u"sceneNoteIDs", json::requiredObject)) {
        for (auto it = scenes->begin(); it != scenes->end(); ++it) {
            library.sceneNoteIDs.emplace(it.key(), readIds(it.value()));
        }
    }
    library.knowledge = json::ifPresent(object, u"knowledge", json::requiredString).value_or(QString());
    if (const auto texts = json::ifPresent(object, u"sceneKnowledge", json::requiredObject)) {
        for (auto it = texts->begin(); it != texts->end(); ++it) {
            // toString() would turn another type into an empty text, so the type is checked first.
            if (!it.value().isString()) {
                throw JsonError(QStringLiteral("Expected a string for scene \"%1\"").arg(it.key()));
            }
            library.sceneKnowledge.emplace(it.key(), it.value().toString());
        }
    }
    return library;
}

PrompterLibrary::Loaded PrompterLibrary::load(const QString& supportFolder, Date now)
{
    const QString path = filePath(supportFolder);
    Loaded loaded;
    // A missing file is not a failure: the result keeps its default state and an empty library,
    // unlike a file that exists but cannot be read or decoded.
    if (!QFileInfo::exists(path)) {
        return loaded;
    }
    const auto bytes = readWholeFile(path);
    if (!bytes) {
        loaded.state = FileState::unreadable;
        return loaded;
    }
    // Declared outside the try because the comparison below needs the library as it was before
    // migration.
    PrompterLibrary decoded;
    try {
        decoded = fromJson(json::parseObject(*bytes), now);
    } catch (const JsonError&) {
        loaded.state = FileState::unreadable;
        return loaded;
    }
    loaded.state = FileState::loaded;
    // Texts must go first: their new notes fill the enabled list, which then stops the scene step.
    // In the reverse order the scene ids would be enabled too, ahead of the new notes.
    loaded.library = decoded.migratingLegacyBlobs(now).adoptingLegacySceneReferences();
    loaded.migrated = !(loaded.library == decoded);
    return loaded;
}

std::optional<QString> PrompterLibrary::save(const QString& supportFolder) const
{
    return writeFileDurably(filePath(supportFolder), json::write(toJson()), ownerOnlyFile);
}

bool operator==(const PrompterLibrary& a, const PrompterLibrary& b)
{
    // Order counts for the notes and for the enabled ids. The scene texts go through std::equal so
    // that their values can be compared canonically; passing both end iterators makes maps of
    // different sizes unequal.
    return a.notes == b.notes && a.enabledNoteIDs == b.enabledNoteIDs
        && a.sceneNoteIDs == b.sceneNoteIDs && text::canonicallyEqual(a.knowledge, b.knowledge)
        && std::equal(a.sceneKnowledge.begin(), a.sceneKnowledge.end(), b.sceneKnowledge.begin(),
                      b.sceneKnowledge.end(), [](const auto& x, const auto& y) {
                          return x.first == y.first && text::canonicallyEqual(x.second, y.second);
                      });
}

} // namespace aurelin
