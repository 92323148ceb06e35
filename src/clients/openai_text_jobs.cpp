// The text jobs of OpenAIClient: one standard Responses request each, with a fixed Chinese
// prompt around the caller's material and a fixed way of reading the answer.

#include "clients/openai_client.h"

#include "base/text.h"
#include "records/translator_error.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <limits>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;

const QString responsesOperation = QStringLiteral("responses");
const QString emptyAnswerDetails = QStringLiteral("Responses API 返回了 200，但 output text 为空。");

constexpr double translationTemperature = 0.1;
constexpr double sentencePassTemperature = 0.1;
constexpr double repairTemperature = 0;
constexpr double glossaryTemperature = 0;
constexpr double summaryTemperature = 0.2;
constexpr double suggestionTemperature = 0.4;

constexpr qsizetype titleLimit = 14;

// The language the user reads, as the prompts name it.
QString targetWord(TargetLanguage language)
{
    return language == TargetLanguage::japanese ? QStringLiteral("日语") : QStringLiteral("简体中文");
}

// The answer's own brackets, quotes and full stops; the app adds its own words to a title.
bool isTitleWrapping(QChar c)
{
    static const QString wrapping = QStringLiteral(R"(「」『』"'《》 　
。.)");
    return wrapping.contains(c);
}

QString cleanedTitle(const QString& answer)
{
    qsizetype begin = 0;
    qsizetype end = answer.size();
    while (begin < end && isTitleWrapping(answer[begin])) {
        ++begin;
    }
    while (end > begin && isTitleWrapping(answer[end - 1])) {
        --end;
    }
    return text::trimmed(QStringView(answer).mid(begin, end - begin));
}

// A decimal integer with an optional sign and nothing else; nothing when it does not fit.
std::optional<qint64> decimalInteger(QStringView s)
{
    bool negative = false;
    if (!s.isEmpty() && (s.front() == u'+' || s.front() == u'-')) {
        negative = s.front() == u'-';
        s = s.mid(1);
    }
    if (s.isEmpty()) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const QChar c : s) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c.unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

QStringView trimmedSpacesAndTabs(QStringView s)
{
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!s.isEmpty() && isBlank(s.front())) {
        s = s.mid(1);
    }
    while (!s.isEmpty() && isBlank(s.back())) {
        s.chop(1);
    }
    return s;
}

} // namespace

QCoro::Task<QString> OpenAIClient::respond(QString model, QString prompt, double temperature, QString apiKey,
                                           std::optional<OpenAIDebugLog> sending, QString operation,
                                           DebugCallback onDebug, UsageCallback onUsage, CancelToken token) const
{
    Request request = responsesRequest(model, prompt, temperature, apiKey);
    if (sending && onDebug) {
        onDebug(*sending);
    }
    const ResponsesResponse reply =
        co_await send<ResponsesResponse>(std::move(request), std::move(operation), onDebug, std::move(token));
    reportUsage(reply, onUsage);
    co_return reply.outputText();
}

QCoro::Task<QString> OpenAIClient::translateJapaneseToChinese(QString text, TranslatorSettings settings,
                                                              DebugCallback onDebug, CancelToken token) const
{
    requireKey(settings);
    const QString prompt = QStringLiteral(R"(请把下面的日语会议发言翻译成简洁、自然的)")
        + targetWord(settings.targetLanguage)
        + QStringLiteral(R"(。
保留人名、产品名、数字、日期和待办事项。只输出中文译文，不要解释。
如果原文为空或没有可翻译的实际内容，请只返回空字符串，绝对不要索要内容或添加任何说明。

日语原文：
)") + text;
    const QString model = settings.models.resolved(ModelJob::fastText, settings.activeMode);
    const OpenAIDebugLog sending{Level::info, Category::translation, QStringLiteral("发送翻译请求"),
                                 QStringLiteral("endpoint: /v1/responses\nmodel: ") + model
                                     + QStringLiteral("\nsourceChars: ") + QString::number(text::length(text)),
                                 std::nullopt};
    const QString answer = text::trimmed(co_await respond(model, prompt, translationTemperature, settings.apiKey, sending,
                                                          responsesOperation, onDebug, {}, std::move(token)));
    if (answer.isEmpty()) {
        record(onDebug, Level::warning, Category::translation, QStringLiteral("翻译结果为空"), emptyAnswerDetails,
               QStringLiteral("empty_translation"));
        throw TranslatorError::apiError(QStringLiteral("翻译结果为空。"));
    }
    record(onDebug, Level::success, Category::translation, QStringLiteral("翻译完成"), answer);
    co_return answer;
}

QString OpenAIClient::sentencePassPrompt(QStringView instruction, QStringView text, const QStringList& context,
                                         QStringView glossaryText)
{
    const QString glossary = text::trimmed(glossaryText);
    QString prompt = instruction.toString();
    if (!glossary.isEmpty()) {
        prompt += QStringLiteral(R"(

固定译法（人名/产品名等，必须照用）：
)") + glossary;
    }
    if (!context.isEmpty()) {
        prompt += QStringLiteral(R"(

前文（仅供理解代词和称呼，不要翻译）：
)") + context.join(u'\n');
    }
    prompt += QStringLiteral(R"(

待处理的原句：
)") + text.toString();
    return prompt;
}

QString OpenAIClient::readingsInstruction()
{
    return QStringLiteral(R"(给下面这句日语里的汉字标上读音假名，用「汉字(かな)」的行内形式标注。
规则：
- 只在汉字后面加括号注音；假名、标点、数字、字母一律原样保留，不要加括号。
- 括号内只放该汉字词的读音，用平假名；外来语和外国人名地名用片假名。
- 一个汉字词整体注一次音，不要逐字拆开。
- 除了插入括号注音以外，不得增删或改动原句的任何字符，不要翻译，不要解释。
例：今日は山東の潍坊に行きます。
→ 今日(きょう)は山東(さんとう)の潍坊(ウェイファン)に行(い)きます。)");
}

QCoro::Task<QString> OpenAIClient::sentencePass(QString instruction, QString text, QStringList context,
                                                TranslatorSettings settings, QString title, std::optional<QString> model,
                                                DebugCallback onDebug, UsageCallback onUsage, CancelToken token) const
{
    requireKey(settings);
    const QString glossary = text::trimmed(settings.glossary);
    const QString prompt = sentencePassPrompt(instruction, text, context, glossary);
    const QString chosen = model.value_or(settings.models.resolved(ModelJob::strongText, settings.activeMode));
    const OpenAIDebugLog sending{Level::info, Category::translation, title,
                                 QStringLiteral("model: ") + chosen + QStringLiteral("\ncontextSentences: ")
                                     + QString::number(context.size()) + QStringLiteral("\nglossary: ")
                                     + (glossary.isEmpty() ? QStringLiteral("无") : QStringLiteral("有"))
                                     + QStringLiteral("\nsourceChars: ") + QString::number(text::length(text)),
                                 std::nullopt};
    const QString answer = text::trimmed(co_await respond(chosen, prompt, sentencePassTemperature, settings.apiKey, sending,
                                                          responsesOperation, onDebug, onUsage, std::move(token)));
    if (answer.isEmpty()) {
        throw TranslatorError::apiError(title + QStringLiteral("结果为空。"));
    }
    co_return answer;
}

QCoro::Task<QString> OpenAIClient::summarizeTitle(QString text, TranslatorSettings settings, DebugCallback onDebug,
                                                  CancelToken token) const
{
    const QString instruction = QStringLiteral(R"(下面是一段中日同传会议记录。请用)") + targetWord(settings.targetLanguage)
        + QStringLiteral(R"(给它起一个标题，概括这段对话真正讨论的事情。
要求：不超过 )") + QString::number(titleLimit) + QStringLiteral(R"( 个字；是内容主题，不是开场白或寒暄；
不要书名号、引号、句号；不要出现「会议记录」「同传」「录音」「助答」这类词——
这些由应用自己加在标题前面，你只写主题。只输出标题本身。
如果内容太少或只有测试性质的发言（例如试麦、「能听到吗」），只返回空字符串。)");
    const QString answer = co_await sentencePass(instruction, text, {}, settings, QStringLiteral("生成标题"), std::nullopt,
                                                 onDebug, {}, std::move(token));
    const QString title = cleanedTitle(answer);
    if (title.isEmpty()) {
        throw TranslatorError::apiError(QStringLiteral("标题为空。"));
    }
    co_return text::prefix(title, titleLimit);
}

QCoro::Task<std::map<int, QString>> OpenAIClient::repairInContext(QStringList sentences, QStringList context,
                                                                  QString glossary, TranslatorSettings settings,
                                                                  DebugCallback onDebug, UsageCallback onUsage,
                                                                  CancelToken token) const
{
    QStringList numbered;
    for (qsizetype index = 0; index < sentences.size(); ++index) {
        numbered.append(QString::number(index) + QStringLiteral(": ") + sentences[index]);
    }
    QString prompt = QStringLiteral(R"(下面是同一场对话里连续的几句语音识别结果，每行前面是编号。
请只订正**放在一起看才能发现**的识别错误：
- 同一个人名 / 公司名 / 产品名在不同句里写法不一致，统一成正确的那个
- 前后文明确表明某个词听错了
- 同一条信息重复出现时，结合相近读音核对前后不一致的关键词；不要把复述误当成另一件事
- 发音相近但词义不通的识别词也要检查，不要只改标点或假名/汉字字形。可利用后文消除早先歧义，但必须保留每次发言各自的细节
- 修正词必须与识别词读音接近、且有上下文支持，不能按常识补出没说过的内容

)");
    const QString confirmed = text::trimmed(glossary);
    if (!confirmed.isEmpty()) {
        prompt += QStringLiteral(R"(这场对话已确认的专有名词（以此为准）：
)") + confirmed + u'\n';
    }
    prompt += QStringLiteral(R"(
绝对不要做：不要回答、不要续写、不要翻译、不要改写语气或用词习惯、
不要把口语整理成书面语、不要动没有明确证据的句子。

严格只输出 JSON 对象，不要解释，不要 markdown 代码块。
只列出**需要修改**的句子：{"编号": "订正后的整句"}
没有需要改的就输出 {}

)");
    if (!context.isEmpty()) {
        prompt += QStringLiteral(R"(以下是之前的原文，仅供核对语境、称呼与重复信息，没有编号，不得修改或输出：
)") + context.join(u'\n');
    }
    prompt += QStringLiteral(R"(

待校准的编号句：
)") + numbered.join(u'\n');
    const QString model = settings.models.resolved(ModelJob::strongText, settings.activeMode);
    const QString answer = co_await respond(model, prompt, repairTemperature, settings.apiKey, std::nullopt,
                                            responsesOperation, onDebug, onUsage, std::move(token));
    co_return numberedCorrections(answer, sentences.size());
}

std::map<int, QString> OpenAIClient::numberedCorrections(QStringView answer, qsizetype count)
{
    const qsizetype open = answer.indexOf(u'{');
    const qsizetype close = answer.lastIndexOf(u'}');
    if (open < 0 || close < 0 || open >= close) {
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer.mid(open, close - open + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return {};
    }
    std::map<int, QString> corrections;
    const QJsonObject object = document.object();
    for (auto member = object.begin(); member != object.end(); ++member) {
        const auto index = decimalInteger(trimmedSpacesAndTabs(member.key()));
        if (!index || *index < 0 || *index >= count || !member.value().isString()) {
            continue;
        }
        const QString sentence = text::trimmed(member.value().toString());
        if (!sentence.isEmpty()) {
            corrections[int(*index)] = sentence;
        }
    }
    return corrections;
}

QCoro::Task<std::vector<GlossaryTerm>> OpenAIClient::learnGlossary(QStringList lines, std::vector<GlossaryTerm> known,
                                                                   TranslatorSettings settings, DebugCallback onDebug,
                                                                   UsageCallback onUsage, CancelToken token) const
{
    QStringList written;
    for (const GlossaryTerm& term : known) {
        written.append(term.written);
    }
    const QString joined = written.join(u'、');
    QString prompt = QStringLiteral(R"(下面是一段对话的语音识别结果。请找出其中反复出现、且译法必须固定的专有名词：
公司名、人名、产品名、职位、技术栈、制度或业务名词。

)");
    if (!joined.isEmpty()) {
        prompt += QStringLiteral(R"(已经记录过的（不要重复列出）：)") + joined;
    }
    prompt += QStringLiteral(R"(
严格只输出 JSON 数组，不要解释，不要用 markdown 代码块。最多 6 条。
每条：{"written": "正确写法", "heard": "识别常见的错误写法，没有就省略", "translated": "对应的中文译法，没有就省略"}

只列真正的专有名词。普通词汇、常见动词、寒暄语一律不要。
如果没有可记录的，输出 []。

对话：
)") + lines.join(u'\n');
    const QString model = settings.models.resolved(ModelJob::strongText, settings.activeMode);
    const QString answer = co_await respond(model, prompt, glossaryTemperature, settings.apiKey, std::nullopt,
                                            responsesOperation, onDebug, onUsage, std::move(token));
    co_return GlossaryTerm::parse(answer);
}

QCoro::Task<QString> OpenAIClient::summarize(std::optional<SessionSummary> previous, QStringList newLines,
                                             TranslatorSettings settings, DebugCallback onDebug, UsageCallback onUsage,
                                             CancelToken token) const
{
    QString prompt = QStringLiteral(R"(下面是一场对话的语音识别与翻译结果的最新片段。请用)")
        + targetWord(settings.targetLanguage) + QStringLiteral(R"(更新这场对话的摘要。

)");
    if (previous) {
        prompt += QStringLiteral(R"(这是目前为止的摘要，请在它的基础上更新（不要重复罗列已有内容，也不要把它整个改写）：
)") + previous->copyText() + u'\n';
    }
    prompt += QStringLiteral(R"(严格只输出 JSON，不要解释，不要用 markdown 代码块：
{"overview": "两三句话说清这场对话是关于什么的", "topics": [{"title": "话题名（两到六个字）", "points": ["这个话题下值得记住的内容，每条一句"]}], "actions": ["落到我头上要做或要确认的事，没有就给空数组"]}

要求：
- 只写对话里真实出现过的内容，不要推测、不要补全
- 已有话题继续沿用原标题往下加内容，不要改名、不要合并；新话题追加在最后
- 话题 6 个以内，每个话题的 points 4 条以内，太琐碎的不要
- actions 只写明确要求或承诺过的事

最新片段：
)") + newLines.join(u'\n');
    const QString model = settings.models.resolved(ModelJob::strongText, settings.activeMode);
    co_return co_await respond(model, prompt, summaryTemperature, settings.apiKey, std::nullopt, responsesOperation,
                               onDebug, onUsage, std::move(token));
}

QCoro::Task<ParsedResponseSuggestion> OpenAIClient::suggestResponse(QString context, QString instruction, QString knowledge,
                                                                    TranslatorSettings settings,
                                                                    std::optional<ReplyLanguage::Resolved> replyLanguage,
                                                                    DebugCallback onDebug, UsageCallback onUsage,
                                                                    CancelToken token) const
{
    requireKey(settings);
    const ReplyLanguage::Resolved language = replyLanguage.value_or(ReplyLanguage::Resolved::japanese);
    const bool chinese = language == ReplyLanguage::Resolved::chinese;
    const QString replyWord = chinese ? QStringLiteral("中文") : QStringLiteral("日语");
    const QString target = targetWord(settings.targetLanguage);

    const QString ask = text::isBlank(instruction)
        ? QStringLiteral(R"(请根据对方最近的发言，针对其中完整的问题或要点，建议“我”该怎么回应。)")
        : QStringLiteral(R"(我的要求是：「)") + text::trimmed(instruction)
            + QStringLiteral(R"(」。请结合下面的对话内容，针对完整的问题给出完整、可直接说出口的回答。)");
    const QString registerPhrase =
        chinese ? QStringLiteral(R"(口语、自然，礼貌但不书面)") : QStringLiteral(R"(です・ます体，礼貌但不生硬)");
    const QString glossRule = needsGloss(language, settings.targetLanguage)
        ? QString()
        : QStringLiteral(R"(
- 回答本身已经是)") + target + QStringLiteral(R"(，translation 一律留空字符串，不要把同一句话重复一遍。)");

    const QString prompt = QStringLiteral(R"(你是会议 / 面试场景下的实时中文助手。下面是对话的最近内容（“对方”是与我交谈的人，通常说)")
        + replyWord + QStringLiteral(R"(；“我”需要用)") + replyWord + QStringLiteral(R"(回应对方）。

)") + ask + QStringLiteral(R"(
严格只输出 JSON，不要解释，不要使用 markdown 代码块。

JSON 结构：
{
  "unclear": false,
  "keyPoints": ["回应时要覆盖的中文要点，2-4 条，每条简短"],
  "replies": [
    {"text": "可以直接说出口的整句（用)") + replyWord + QStringLiteral(R"(，)") + registerPhrase
        + QStringLiteral(R"(）", "translation": "这句话的)") + target + QStringLiteral(R"(意思"}
  ]
}

要求：
- **听不清的时候不要编答案。** 如果最近的发言不足以确定对方在问什么——只有片段、
  被打断、或者识别明显有误——把 unclear 设为 true，replies 改成两句：
  第一句请对方再说一遍，第二句复述你听到的部分并请对方确认（「〜ということでしょうか」）。
  keyPoints 这时写「没听清哪一部分」。照着念一句答非所问的话，比承认没听清糟得多。
- keyPoints 用)") + target + QStringLiteral(R"(，帮我快速理清思路。)") + glossRule + QStringLiteral(R"(
- replies 给 1-2 种说法，确保每一种都可以照着念出来。
- **第一句要短。** replies[0] 是我要立刻说出口的那一句，一口气能念完：一到两个短句，
  四十字以内。这句的任务是先接住对方、先表明态度，不是把话说完。
  深一层的展开、例子、数字，我会自己按按钮要——不要提前塞进第一句。
  长而漂亮但念到一半断气的句子，比短而平实的句子糟得多。
- 语气和长度以上面「我的要求」为准；没有另行说明时，用得体的敬语但不过分生硬。
  敬语要正确但不要绕：「〜ておりますが、〜につきましては」这种叠套的书面腔念不出口。
- 针对完整的问题作答，不要只回应只言片语。
)") + groundingRules(knowledge) + QStringLiteral(R"(
最近对话：
)") + context;

    const ModelJob job = settings.assist.pace == AssistSetup::Pace::considered ? ModelJob::strongText : ModelJob::fastText;
    const QString model = settings.models.resolved(job, settings.activeMode);
    const OpenAIDebugLog sending{Level::info, Category::assistant, QStringLiteral("发送回应建议请求"),
                                 QStringLiteral("endpoint: /v1/responses\nmodel: ") + model
                                     + QStringLiteral("\ncontextChars: ") + QString::number(text::length(context)),
                                 std::nullopt};
    const QString answer =
        text::trimmed(co_await respond(model, prompt, suggestionTemperature, settings.apiKey, sending,
                                       QStringLiteral("responses.suggest"), onDebug, onUsage, std::move(token)));
    if (answer.isEmpty()) {
        record(onDebug, Level::warning, Category::assistant, QStringLiteral("回应建议为空"), emptyAnswerDetails,
               QStringLiteral("empty_suggestion"));
        throw TranslatorError::apiError(QStringLiteral("回应建议为空。"));
    }
    ParsedResponseSuggestion suggestion = ResponseSuggestion::parse(answer);
    record(onDebug, Level::success, Category::assistant, QStringLiteral("回应建议已生成"),
           QStringLiteral("keyPoints: ") + QString::number(suggestion.keyPoints.size()) + QStringLiteral("\nreplies: ")
               + QString::number(suggestion.replies.size()));
    co_return suggestion;
}

QString OpenAIClient::glossaryRules(QStringView glossary)
{
    const QString trimmed = text::trimmed(glossary);
    if (trimmed.isEmpty()) {
        return {};
    }
    return QStringLiteral(R"(
以下名词必须照此写法，不要另译：
)") + trimmed + u'\n';
}

QString OpenAIClient::groundingRules(QStringView knowledge)
{
    const QString trimmed = text::trimmed(knowledge);
    if (trimmed.isEmpty()) {
        return {};
    }
    return QStringLiteral(R"(
以下是我本人的背景资料。回答涉及我的经历、技能、项目、公司、时间时：
- 只能使用资料中写到的事实，一个字也不要编造或推测。
- 凡是标着「（待填写）」的条目一律视为**空白**，绝不可据此推测、补全或编造；
  需要用到那一项时，就当作资料里没有这项信息处理。
- 资料里没有的，就给一句诚实但得体的说法（例如「その分野の経験はまだ多くありません」），不要编经历。
- 不要把资料原文照抄成长段，要组织成能说出口的话。

我的背景资料：
)") + trimmed + u'\n';
}

} // namespace aurelin
