/*
 * Tests the desktop tray service. It covers the plain close-action decision, then, on a real
 * window, close handling, the stored close-to-tray setting, repeated init, and the menu's contents
 * and actions. TrayFixture passes in hooks: tray availability is chosen per test, and ending the
 * process or opening a folder is counted or recorded instead of happening. Each test creates a
 * TestSandbox before the fixture, and a setting written through DesktopStorageService before init
 * is what init then reads. Every test calls init before closing the window.
 */
#include "services/storage/DesktopStorageService.h"
#include "services/tray/DesktopTrayService.h"
#include "support/TestSandbox.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWindow>

using namespace nv;

namespace {

// A service on its own window, with the desktop's tray and the process end replaced by recorders.
struct TrayFixture
{
    // The hook lambdas capture this, so they update endCalls and opened in the fixture itself; the
    // tray hook returns the fixed value it was given.
    explicit TrayFixture(bool trayAvailable)
    {
        DesktopTrayService::Hooks hooks;
        hooks.trayAvailable = [trayAvailable] { return trayAvailable; };
        hooks.endProcess = [this] { ++endCalls; };
        hooks.openFolder = [this](const QString &path) { opened.append(path); };
        service = std::make_unique<DesktopTrayService>(hooks);
        window.resize(320, 240);
        window.show();
        // The window is shown first so that a later close acts on a visible window.
        service->setWindow(&window);
    }

    QWindow window;
    std::unique_ptr<DesktopTrayService> service;
    int endCalls = 0;
    QStringList opened;
};

QStringList menuLabels(QMenu *menu)
{
    QStringList labels;
    for (QAction *action : menu->actions())
        labels.append(action->isSeparator() ? QStringLiteral("---") : action->text() + (action->isEnabled() ? "" : " (disabled)"));
    return labels;
}

} // namespace

class TestDesktopTrayService : public QObject
{
    Q_OBJECT
private slots:
    void closeDecision_data()
    {
        QTest::addColumn<bool>("closeToTray");
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<int>("expected");
        QTest::newRow("default hides to the tray") << true << true << int(CloseAction::HideToTray);
        // Without a tray, hiding the window would leave no way back to it, so the window is
        // minimised instead.
        QTest::newRow("no tray: minimise so it stays reachable") << true << false << int(CloseAction::Minimize);
        QTest::newRow("close-to-tray off exits") << false << true << int(CloseAction::Exit);
        QTest::newRow("off and no tray exits") << false << false << int(CloseAction::Exit);
    }
    void closeDecision()
    {
        QFETCH(bool, closeToTray);
        QFETCH(bool, trayAvailable);
        QFETCH(int, expected);
        // closeActionFor depends only on the two flags, so all four combinations are checked
        // without a window.
        QCOMPARE(int(closeActionFor(closeToTray, trayAvailable)), expected);
    }

    void closeHidesToTrayByDefault()
    {
        test::TestSandbox sandbox;
        TrayFixture f(true);
        f.service->init();
        QVERIFY(f.service->isInitialized());
        // ignoreMessage requires this exact info line; if it is never logged, the test fails.
        QTest::ignoreMessage(QtInfoMsg, "[DesktopTrayService] Window close intercepted. Minimizing to tray.");
        f.window.close();
        QVERIFY(!f.window.isVisible());
        QCOMPARE(f.endCalls, 0);
        // A non-null handle means the platform window still exists; it was only hidden.
        QVERIFY(f.window.handle()); // hidden, not destroyed
    }

    void closeWithoutTrayMinimisesAndSaysSoOnce()
    {
        test::TestSandbox sandbox;
        TrayFixture f(false);
        f.service->init();
        int noTrayLines = 0;
        // The handler is a capture-less lambda passed as a function pointer, so it can only reach
        // the counter through a static pointer.
        static int *counter = nullptr;
        counter = &noTrayLines;
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            if (text.contains(QStringLiteral("No system tray")))
                ++*counter;
        });
        f.window.close();
        // The window is restored between the two closes, so the second close goes down the same
        // path. The count of 1 then shows the no-tray line is logged only once.
        f.window.showNormal();
        f.window.close();
        // The previous handler is put back before the checks, so only the two closes are counted.
        qInstallMessageHandler(previous);
        QVERIFY(f.window.isVisible());
        QVERIFY(f.window.windowStates() & Qt::WindowMinimized);
        QCOMPARE(noTrayLines, 1);
        QCOMPARE(f.endCalls, 0);
    }

    void closeToTrayOffEndsTheProcess()
    {
        test::TestSandbox sandbox;
        // Storing the setting before the fixture exists means init reads false, as closeToTray()
        // confirms.
        DesktopStorageService::setCloseToTray(false);
        TrayFixture f(true);
        f.service->init();
        QVERIFY(!f.service->closeToTray());
        f.window.close();
        QCOMPARE(f.endCalls, 1);
    }

    void settingTakesEffectOnNextCloseAndIsStored()
    {
        test::TestSandbox sandbox;
        TrayFixture f(true);
        f.service->init();
        // Changing the setting on a running service both stores it and governs the very next
        // close.
        f.service->setCloseToTray(false);
        QVERIFY(!DesktopStorageService::getCloseToTray());
        f.window.close();
        QCOMPARE(f.endCalls, 1);
    }

    void initTwiceDoesNothingMore()
    {
        test::TestSandbox sandbox;
        DesktopStorageService::setCloseToTray(false);
        TrayFixture f(true);
        f.service->init();
        QMenu *menu = f.service->menu();
        f.service->init();
        // A second init must not rebuild the menu; the same pointer comes back.
        QCOMPARE(f.service->menu(), menu);
        f.window.close();
        QCOMPARE(f.endCalls, 1); // one close handler, not two
    }

    void menuItemsAndStatusLine()
    {
        test::TestSandbox sandbox;
        TrayFixture f(true);
        f.service->init();
        const QStringList expected{QString::fromUtf8("✨ Mở Norvale Studio"), "---",
                                   QString::fromUtf8("🟢 Server LAN: Sẵn sàng (:8765) (disabled)"),
                                   QString::fromUtf8("📁 Mở Thư Mục Lưu Trữ"), "---",
                                   QString::fromUtf8("🗕 Thu nhỏ về Khay Hệ Thống"), "---",
                                   QString::fromUtf8("❌ Thoát Hoàn Toàn")};
        QCOMPARE(menuLabels(f.service->menu()), expected);
        // While running, the status line shows host:port in place of the default text.
        f.service->updateServerStatus(QStringLiteral("192.168.1.5"), true, 49152);
        QCOMPARE(menuLabels(f.service->menu()).at(2), QString::fromUtf8("🟢 Server LAN: 192.168.1.5:49152 (disabled)"));
        // When stopped, the host is empty and the port does not appear in the status text.
        f.service->updateServerStatus(QString(), false, 8765);
        QCOMPARE(f.service->statusText(), QString::fromUtf8("🔴 Server LAN: Đang dừng"));
    }

    void menuActions()
    {
        test::TestSandbox sandbox;
        TrayFixture f(true);
        f.service->init();
        // Clicking the status item neither hides the window nor ends the process.
        f.service->onTrayMenuItemClick(QStringLiteral("server_status"));
        QVERIFY(f.window.isVisible());
        QCOMPARE(f.endCalls, 0);

        f.service->onTrayMenuItemClick(QStringLiteral("hide_window"));
        QVERIFY(!f.window.isVisible());
        f.service->onTrayMenuItemClick(QStringLiteral("show_window"));
        QVERIFY(f.window.isVisible());
        f.window.showMinimized();
        // showWindow also clears the minimised state, not only the hidden one.
        f.service->showWindow();
        QVERIFY(!(f.window.windowStates() & Qt::WindowMinimized));

        f.service->onTrayMenuItemClick(QStringLiteral("open_backup_folder"));
        // The backup folder is opened through the hook, with the path DesktopStorageService
        // reports.
        QCOMPARE(f.opened, QStringList{DesktopStorageService::getBackupDirectoryPath()});

        f.service->onTrayMenuItemClick(QStringLiteral("exit_app"));
        // Only the exit item reaches the end-process hook, once.
        QCOMPARE(f.endCalls, 1);
    }
};

QTEST_MAIN(TestDesktopTrayService)
#include "tst_DesktopTrayService.moc"
