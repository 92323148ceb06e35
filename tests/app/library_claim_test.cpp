/*
 * Checks how a launch claims a library folder whose lock file names a holder elsewhere. The
 * takeover tests plant such a file in a private support folder and then call claimLibrary, which
 * stays inside its message boxes until they are answered. A timer set up beforehand does the
 * answering from within the boxes' event loop. Afterwards the tests compare the outcome, the words
 * shown, the bytes of the lock file and the sockets. The wording of the question is also checked
 * directly, without a box.
 */
#include "app/library_claim.h"

#include "app_process.h"
#include "support/scoped_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <deque>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

// What a message box of the launch said.
struct Shown {
    QString text;
    QString detail;
    QStringList buttons;
};

// Answers the launch's message boxes, in turn, by clicking the buttons titled as given, and notes
// what each said. The boxes run their own event loop, in which the check runs.
class BoxAnswers {
public:
    // Must be built before claimLibrary is called, because that call does not return until its
    // boxes are answered.
    explicit BoxAnswers(std::deque<QString> clicks)
        : clicks_(std::move(clicks))
    {
        // The timer is a member, so it dies with this object and the lambda cannot run on a
        // dangling this.
        QObject::connect(&timer_, &QTimer::timeout, [this] { answerShownBox(); });
        timer_.start(10);
    }

    std::vector<Shown> shown;

private:
    void answerShownBox()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box that was just clicked can still be the active one at a later tick; skipping it
        // keeps one box from using up two answers.
        if (box == nullptr || !box->isVisible() || box == answered_ || clicks_.empty()) {
            return;
        }
        answered_ = box;
        Shown seen{box->text(), box->informativeText(), {}};
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            seen.buttons << button->text();
            // The loop goes on after a match, so that the noted list holds all the buttons and not
            // just those up to the clicked one.
            if (button->text() == clicks_.front()) {
                chosen = button;
            }
        }
        shown.push_back(seen);
        clicks_.pop_front();
        if (chosen != nullptr) {
            chosen->click();
        } else {
            // Rejecting the box lets claimLibrary return, so a wrong title fails the test instead
            // of hanging it.
            ADD_FAILURE() << "no button to click";
            box->reject();
        }
    }

    std::deque<QString> clicks_;
    QPointer<QMessageBox> answered_; // cleared when it goes, so a later box at its address counts
    QTimer timer_;
};

// A support folder with a private runtime folder for its socket.
struct LockScene {
    LockScene()
        : runtime("XDG_RUNTIME_DIR", folders.runtime().toUtf8())
    {
        QDir().mkpath(folders.supportFolder());
    }

    [[nodiscard]] QString support() const { return folders.supportFolder(); }
    [[nodiscard]] QString lockPath() const { return SingleInstance::lockPath(support()); }

    // The lock file of an instance that ran on another machine of a shared home and crashed.
    void leaveLockOf(const QByteArray& host) const
    {
        QFile file(lockPath());
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(foreignLock(host));
    }
    // One value a line: process id, name, host. A lock that was taken over is read in the same
    // layout, with the id at index 0 and the host at index 2.
    [[nodiscard]] static QByteArray foreignLock(const QByteArray& host) { return "4242\naurelin\n" + host + '\n'; }

    [[nodiscard]] QByteArray lockBytes() const
    {
        QFile file(lockPath());
        // The marker tells a file that cannot be opened from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    // Must stay declared before runtime, whose initializer reads folders; members are built in the
    // order of declaration.
    aurelin::testing::AppProcessFolders folders;
    aurelin::testing::ScopedEnvironment runtime;
};

} // namespace

TEST(LibraryClaimTest, ALockLeftByAnotherHostAsksAndOnlyOpeningAnywayTakesItOver)
{
    LockScene scene;
    scene.leaveLockOf("studio-mac.local");

    {
        // The block ends this first launch before the second one tries the same folder.
        SingleInstance instance;
        BoxAnswers answers({u"退出"_s});
        EXPECT_EQ(claimLibrary(instance, scene.support()), SingleInstance::Outcome::failed);
        ASSERT_EQ(answers.shown.size(), 1u);
        EXPECT_EQ(answers.shown[0].text, u"另一台电脑（studio-mac.local）上的 Aurelin 正在使用这个资料库。"_s);
        EXPECT_TRUE(answers.shown[0].buttons.contains(u"仍然打开"_s));
        EXPECT_EQ(answers.shown[0].buttons.size(), 2);
    }
    EXPECT_EQ(scene.lockBytes(), LockScene::foreignLock("studio-mac.local")) << "quitting leaves the lock alone";
    EXPECT_TRUE(scene.folders.sockets().isEmpty());

    SingleInstance instance;
    BoxAnswers answers({u"仍然打开"_s});
    // The file names a holder, but no process here has it locked, so opening anyway can succeed.
    EXPECT_EQ(claimLibrary(instance, scene.support()), SingleInstance::Outcome::primary);
    EXPECT_EQ(answers.shown.size(), 1u);
    const QList<QByteArray> lines = scene.lockBytes().split('\n');
    // Guards the index 2 below. Three lines with a closing line break split into four parts, the
    // last one empty.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QByteArray::number(QCoreApplication::applicationPid()));
    EXPECT_EQ(QString::fromUtf8(lines[2]), QSysInfo::machineHostName());
    // The instance must still be alive here, since it owns the listening end.
    QLocalSocket probe;
    probe.connectToServer(SingleInstance::socketPath(scene.support()));
    EXPECT_TRUE(probe.waitForConnected(30000)) << "this launch listens for later ones";
}

// The holder on the other machine still runs, and the share passes its lock on.
TEST(LibraryClaimTest, ALockItsHolderStillKeepsIsNotTakenOver)
{
    LockScene scene;
    scene.leaveLockOf("studio-mac.local");
    // An flock belongs to the open file and not to the process, so this descriptor can play the
    // other holder within the same test. Opening without O_TRUNC keeps the planted bytes.
    const int held = ::open(QFile::encodeName(scene.lockPath()).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    SingleInstance instance;
    // The first answer is for the question, the second for the notice that the takeover failed.
    BoxAnswers answers({u"仍然打开"_s, u"退出"_s});
    EXPECT_EQ(claimLibrary(instance, scene.support()), SingleInstance::Outcome::failed);
    ::close(held);
    ASSERT_EQ(answers.shown.size(), 2u);
    EXPECT_EQ(answers.shown[1].text, u"无法接管资料库：锁住它的 Aurelin 仍在运行。"_s);
    EXPECT_EQ(scene.lockBytes(), LockScene::foreignLock("studio-mac.local"));
    EXPECT_TRUE(scene.folders.sockets().isEmpty());
}

TEST(LibraryClaimTest, TheQuestionNamesTheHolder)
{
    // The three holders lead to three wordings: another host is named, this host gives the process
    // id, and a default holder admits that nobody is known.
    const struct {
        const char* name;
        SingleInstance::Holder holder;
        QString text;
    } cases[] = {
        {"another host", {4242, u"studio-mac.local"_s, false},
         u"另一台电脑（studio-mac.local）上的 Aurelin 正在使用这个资料库。"_s},
        {"this host", {4242, QSysInfo::machineHostName(), true},
         u"本机另一个 Aurelin（进程 4242）正在使用这个资料库，但没有响应。"_s},
        {"a file that names nobody", {}, u"这个资料库被锁定了，但看不出是哪个 Aurelin 锁的。"_s},
    };
    for (const auto& c : cases) {
        const LockedLibraryQuestion question = LockedLibraryQuestion::about(c.holder);
        EXPECT_EQ(question.text, c.text) << c.name;
        EXPECT_TRUE(question.detail.contains(u"仍然打开"_s)) << c.name;
    }
}
