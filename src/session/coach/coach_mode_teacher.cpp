/*
 * Builds the teacher's prompt and turns the model's reply into the text of a coach card.
 * coachContext condenses the latest cards into a dialogue, teacherPrompt joins it with the setup,
 * the rules, the glossary and the learner's turn, and askTeacher sends the result and parses the
 * answer. The rule that Japanese stands in 「」 without readings matters outside the prompt as well:
 * the readings step looks for that bracket and adds the readings itself.
 */
#include "session/coach/coach_mode.h"

#include "base/text.h"
#include "records/coach_review.h"
#include "records/translator_error.h"
#include "session/core/translator_view_model.h"
#include "transcript/furigana_markup.h"

#include <QStringList>

#include <algorithm>

namespace aurelin {
namespace {

constexpr qsizetype contextCards = 10;
constexpr qsizetype contextAnswerLength = 90;
constexpr double teacherTemperature = 0.3;

// How the teacher answers; the model is told to reply with {"answer": ...} only.
const QString teacherRules = QStringLiteral(R"(**像真的老师跟学生说话那样回我，而不是填表。** 回答的样子由我说的东西决定：

- 我在**问某句话怎么说**（「祝你生日快乐怎么说」）→ 直接把那句话给我，一句带过就行，
  不要把我的问题再翻译一遍给我，也不要用一个固定的起手式把它包起来。
- 我在**试着说一句日语**（可能夹中文、可能只说了一半）→ 把完整的说法给我，顺带说一句
  哪里不对（用了中文 / 只说了一半 / 语气不合场合），然后**接我的话让对话继续**。
- 我在**问语法或用法**（「で和に有什么区别」）→ 用中文讲清楚，需要举例就夹日语例句。
- 我说的**已经很好** → 不用夸我，直接接话，把对话往下带。

**关键前提：识别结果不可靠。** 它经常把说对的日语转成不存在的词（例如把「言うな」转成
「言うなたい」），也经常把中文转成同音假名。所以还原我想表达什么，**不要逐字挑我的助词
和活用**——你无法区分那是我说错了还是识别听错了，指出一个我没犯的错比什么都不说更糟。

严格只输出 JSON，不要解释，不要使用 markdown 代码块。

{"answer": "你要对我说的话。中文为主，需要时夹日语。像说话不像写文章。"}

要求：
- **讲多深由上面那条「讲解深度」决定**，那是我自己调的，按它来。要展开时也是展开
  语法、词和例句，不是把同一个说法换着法儿说三遍。
- 上面给了这一场的**场合、语气和话题**，那是我一开始就定好的意图。按它回答，
  不要每轮重新确认我想练什么，也不要问我「你想说谁」这类跟练习无关的闲聊问题。
- 结尾最多带一个把话接下去的短问句，而且要和话题有关；没有合适的就不要硬凑。
- **不要每句都用「说……就行」开头。** 这是最容易掉进去的套路，连着几轮都这么开口，
  听起来就不像人在说话。真的老师是变着开口的：有时候直接把那句话说出来，有时候先接一下
  我说的内容再给说法，有时候从我用错的那个词切入。想想你要是当面跟我讲，会怎么开这个口。
- 更不要用「你可以说」「可以这样说」「你想说的是」这一类固定起手式连着用。
  同一场里开头的说法要有变化。
- answer 用中文写给我看，**不要整句日语翻译成中文再并排给我**——那样我会只读中文、
  不读日语，练习就白费了。日语该出现就出现，但只出现该出现的那部分。
- answer 里不要写「意思是……」这类开场，也不要夸我说得好。
- 日语一律写在「」里面，**不要加读音标注、不要括号**，读音和朗读由后面单独的步骤处理。
- **一个日语词也要加「」**，哪怕只有两个字、哪怕全是汉字：写「はい」、写「天気予報」，
  不要写成 はい、天気予報。朗读是按「」分给日语嗓子念的，漏了引号那段就会被中文嗓子
  用中文读音念出来，你示范的发音会当场变成错的。
- 中文不要用「」，中文要引用就用""。
- 不要复述我说的话。
)");

} // namespace

// Gives two lines for each card, the learner's as 我 and the teacher's as 你, oldest first. With no
// cards the result is empty, which teacherPrompt replaces by a note that this is the first
// sentence.
QString CoachMode::coachContext() const
{
    const std::vector<CoachReview>& cards = vm_.coachCards();
    // The size test keeps the iterator inside the list: 13 cards start at index 3, while 4 cards
    // start at the beginning, since end minus 10 would lie before it.
    const auto first = cards.size() > size_t(contextCards) ? cards.end() - contextCards : cards.begin();
    QStringList lines;
    for (auto card = first; card != cards.end(); ++card) {
        lines.push_back(QStringLiteral("我：") + card->heard);
        // Readings are stripped before measuring, so they use up none of the 90 characters and the
        // model sees its answers in the form it is told to write.
        QString answer = FuriganaMarkup::plain(card->answer);
        if (text::length(answer) > contextAnswerLength) {
            answer = text::prefix(answer, contextAnswerLength) + QStringLiteral("…");
        }
        lines.push_back(QStringLiteral("你：") + answer);
    }
    return lines.join(QLatin1Char('\n'));
}

// The order matters: the rules refer to the explanation depth, occasion and topic as given above,
// so setup.prompt() has to come before teacherRules.
QString CoachMode::teacherPrompt(const CoachSetup& setup, const QList<GlossaryTerm>& glossary, const QString& turnText,
                                 const QString& context)
{
    QStringList glossaryLines;
    for (const GlossaryTerm& term : glossary) {
        glossaryLines.push_back(term.promptLine());
    }
    QString prompt = QStringLiteral("我正在练习说日语，你是陪我练的老师。下面是语音识别听到的我刚说的一句话。\n\n");
    prompt += setup.prompt();
    prompt += QStringLiteral("\n\n") + teacherRules + QStringLiteral("\n");
    prompt += OpenAIClient::groundingRules(glossaryLines.join(QLatin1Char('\n')));
    prompt += QStringLiteral("\n我刚才说的（识别结果）：\n");
    prompt += turnText;
    prompt += QStringLiteral("\n\n在这之前的对话：\n");
    prompt += context.isEmpty() ? QStringLiteral("（这是这场的第一句）") : context;
    return prompt;
}

// Most parameters are copies kept in the coroutine frame, but client is a reference and must
// outlive the await.
QCoro::Task<QString> CoachMode::askTeacher(const OpenAIClient& client, TranslatorSettings settings, CoachSetup setup,
                                           QString context, QList<GlossaryTerm> glossary, QString turnText,
                                           OpenAIClient::UsageCallback onUsage, CancelToken token)
{
    if (text::isBlank(settings.apiKey)) {
        throw TranslatorError::missingAPIKey();
    }
    const QString model = settings.models.resolved(ModelJob::coachAnswer, settings.activeMode);
    const QString prompt = teacherPrompt(setup, glossary, turnText, context);
    OpenAIClient::Request request = client.responsesRequest(model, prompt, teacherTemperature, settings.apiKey);
    const QString operation = QStringLiteral("responses.coach");
    const DebugCallback noDebug;
    QCoro::Task<ResponsesResponse> call =
        client.send<ResponsesResponse>(std::move(request), operation, noDebug, std::move(token));
    const ResponsesResponse reply = co_await std::move(call);
    // Usage is reported before the check for an empty answer, so a reply that yields no card is
    // still counted.
    OpenAIClient::reportUsage(reply, onUsage);
    const QString answer = text::trimmed(reply.outputText());
    if (answer.isEmpty()) {
        throw TranslatorError::apiError(QStringLiteral("陪练卡片为空。"));
    }
    // The rules ask for a JSON object; what parse returns is stored by automaticTurnJob as the
    // card's answer.
    co_return CoachReview::parse(answer);
}

} // namespace aurelin
