/*
 * Divides a teacher answer into pieces for a Chinese and a Japanese voice. The reading notation is
 * removed first, then the text is cut at punctuation and brackets, short pieces are joined to
 * their neighbours, and finally brackets and pieces without words are dropped. The citation mark
 * travels with a run through the cutting and joining, because a quoted phrase is Japanese even
 * when it holds no kana; the resulting segments no longer carry it.
 */
#include "records/coach_speech.h"

#include "base/text.h"
#include "transcript/furigana_markup.h"

namespace aurelin {
namespace {

using Language = SpeechSegment::Language;

// Runs shorter than this many word characters lean on their neighbours.
constexpr qsizetype shortRunLetters = 6;

bool isWordCharacter(QStringView character)
{
    return text::isLetter(character) || text::isNumber(character);
}

bool isOpeningBracket(QStringView character)
{
    return character == u"「" || character == u"『";
}

bool isClosingBracket(QStringView character)
{
    return character == u"」" || character == u"』";
}

bool isKanaCharacter(QStringView character)
{
    if (character.isEmpty()) {
        return false;
    }
    const char32_t first = text::scalars(character).front();
    // The ranges cover hiragana and katakana, the small katakana extensions and the halfwidth
    // forms. Kanji are left out because both languages use them.
    return (first >= 0x3040 && first <= 0x30FF) || (first >= 0x31F0 && first <= 0x31FF)
        || (first >= 0xFF66 && first <= 0xFF9D);
}

bool anyCharacter(QStringView text, bool (*test)(QStringView))
{
    bool found = false;
    // found is overwritten for each character, so the walk has to end at the first hit.
    text::forEachGrapheme(text, [&found, test](QStringView character) {
        found = test(character);
        return !found;
    });
    return found;
}

} // namespace

bool operator==(const SpeechSegment& a, const SpeechSegment& b)
{
    return a.language == b.language && text::canonicallyEqual(a.text, b.text);
}

std::vector<SpeechSegment> CoachSpeech::segments(QStringView answer)
{
    const QString plainText = FuriganaMarkup::plain(answer);
    if (plainText.isEmpty()) {
        return {};
    }
    std::vector<SpeechSegment> result;
    for (const Run& entry : mergedShortRuns(runs(plainText))) {
        const QString words = spoken(entry.text);
        // A run of punctuation alone would give the voice nothing to say.
        if (!hasContent(words)) {
            continue;
        }
        // Neighbours can share a language here although they were separate runs, for instance a
        // citation followed by a longer Japanese sentence outside brackets.
        if (!result.empty() && result.back().language == entry.language) {
            result.back().text += words;
        } else {
            result.push_back(SpeechSegment{entry.language, words});
        }
    }
    return result;
}

// A stretch ends at the first word character after punctuation, so punctuation and closing
// brackets stay with the words before them.
std::vector<CoachSpeech::Run> CoachSpeech::runs(QStringView plainText)
{
    std::vector<Run> result;
    QString current;  // word characters of the stretch being collected
    QString trailing; // the non-word characters after them
    bool isCitation = false;
    bool insideBrackets = false;

    const auto flush = [&] {
        const QString stretch = current + trailing;
        if (stretch.isEmpty()) {
            return;
        }
        // One kana makes the whole stretch Japanese. 「東京」 has none and is Japanese as a citation,
        // while the same word outside brackets counts as Chinese.
        const Language language = isCitation || anyCharacter(current, isKanaCharacter) ? Language::japanese : Language::chinese;
        if (!result.empty() && result.back().language == language && result.back().isCitation == isCitation) {
            result.back().text += stretch;
        } else {
            result.push_back(Run{language, stretch, isCitation});
        }
        current.clear();
        trailing.clear();
        isCitation = false;
    };

    // For 我说「行く」。好 the runs are 我说「, then the citation 行く」。, then 好. The opening bracket forms a
    // stretch without words, which counts as Chinese and so joins the run before it.
    text::forEachGrapheme(plainText, [&](QStringView character) {
        if (isWordCharacter(character)) {
            if (!trailing.isEmpty()) {
                flush();
            }
            if (current.isEmpty()) {
                // The flag is fixed at the first word character, so a closing bracket met later
                // does not take it away from the stretch.
                isCitation = insideBrackets;
            }
            current += character;
        } else if (isOpeningBracket(character)) {
            flush();
            insideBrackets = true;
            trailing += character;
        } else if (isClosingBracket(character)) {
            insideBrackets = false;
            trailing += character;
        } else {
            trailing += character;
        }
        return true;
    });
    // The last stretch has no following word to end it.
    flush();
    return result;
}

// A short stretch outside brackets is read with the voice of what precedes it (or, at the
// very start, of what follows); a citation keeps its own voice however short.
std::vector<CoachSpeech::Run> CoachSpeech::mergedShortRuns(const std::vector<Run>& runs)
{
    std::vector<Run> merged;
    for (const Run& run : runs) {
        // Five word characters count as short, six do not.
        if (!run.isCitation && letterCount(run.text) < shortRunLetters) {
            // With nothing before it, or a citation, a short run opens an entry of its own, which
            // later short runs can join.
            if (merged.empty() || merged.back().isCitation) {
                merged.push_back(run);
            } else {
                // The added text takes over the language of the entry: はい。 after a Chinese run is
                // read by the Chinese voice.
                merged.back().text += run.text;
            }
        } else if (!merged.empty() && merged.back().language == run.language
                   && merged.back().isCitation == run.isCitation) {
            merged.back().text += run.text;
        } else {
            merged.push_back(run);
        }
    }
    // This handles a short opening, which had nothing to lean on in the loop: はい。 before a long
    // Chinese run becomes part of that run. The count is taken again because the entry may have
    // grown to six characters by then.
    if (merged.size() >= 2 && !merged[0].isCitation && !merged[1].isCitation
        && letterCount(merged[0].text) < shortRunLetters) {
        merged[1].text.prepend(merged[0].text);
        merged.erase(merged.begin());
    }
    return merged;
}

qsizetype CoachSpeech::letterCount(QStringView text)
{
    qsizetype count = 0;
    text::forEachGrapheme(text, [&count](QStringView character) {
        count += isWordCharacter(character) ? 1 : 0;
        return true;
    });
    return count;
}

QString CoachSpeech::spoken(QStringView text)
{
    QString words;
    text::forEachGrapheme(text, [&words](QStringView character) {
        // Brackets go only now, since runs() needed them to find citations; other punctuation
        // stays in the text.
        if (!isOpeningBracket(character) && !isClosingBracket(character)) {
            words += character;
        }
        return true;
    });
    return text::trimmed(words);
}

bool CoachSpeech::hasContent(QStringView text)
{
    return anyCharacter(text, isWordCharacter);
}

} // namespace aurelin
