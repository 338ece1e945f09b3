// The three update windows loaded from the resources: object names, texts,
// fixed sizes, and what their buttons and the checker's progress do.

#include "appcontext.h"
#include "fakeservice.h"
#include "qmlregistration.h"
#include "regionmodel.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Stands in for the "updates" context property (the checker's progress signal).
class FakeUpdates : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // The dialogs reach this signal through the context property, by name. progress() expects the
    // first number in the bar's "value" and the second in its "to".
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
};

// Notes whether the window was visible when its signal came.
class Recorder : public QObject {
    Q_OBJECT
public:
    // Not owned. It must be set before the signal is connected, because note() uses the pointer
    // without a check.
    QQuickWindow* window = nullptr;
    // One entry is added per signal, so the length of the list also tells how often the signal
    // came.
    QList<bool> visible;
public Q_SLOTS:
    void note() { visible.append(window->isVisible()); }
};

// Searches the window's whole object tree by objectName and gives null if no QQuickItem has that
// name, so callers check the result before use.
QQuickItem* byName(QQuickWindow* window, const char* name)
{
    return window->findChild<QQuickItem*>(QLatin1String(name));
}

// Emits the button's clicked signal through the meta-object, with no mouse event involved, so
// position and focus play no part. The handlers run before this returns, which lets the tests look
// at the window straight afterwards. A failed check here ends only this helper.
void click(QQuickItem* button)
{
    QVERIFY(button);
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
}

// Reads "text" as a dynamic property, so labels, buttons and other kinds of item are covered
// alike. Items without the property give an invalid QVariant and are skipped, as are empty texts.
QStringList texts(QQuickWindow* window)
{
    QStringList found;
    for (QQuickItem* item : window->findChildren<QQuickItem*>()) {
        const QVariant text = item->property("text");
        if (text.isValid() && !text.toString().isEmpty()) found << text.toString();
    }
    return found;
}

} // namespace

// Each test loads one dialog into a fresh engine with load(), takes its root window and drives it
// by object names and signals. The engine owns the window, so it has to stay in scope while the
// window is in use. The fake service, the region model and the AppContext are shared by all the
// tests and set up once.
class TestUpdateDialogs : public QObject {
    Q_OBJECT
private:
    FakeUpdates m_updates;
    // The dialogs' Style reads the accent colour from the App singleton; its communicator talks
    // to a service on loopback that answers nothing.
    FakeService m_service;
    // Declared before m_app because AppContext is built on this object. Members are destroyed in
    // reverse order, so the model outlives the context.
    RegionModel m_regions;
    std::unique_ptr<AppContext> m_app;

    // The App context and "updates" are put in place before the document loads, since its bindings
    // and connections are evaluated during the load. The engine does not own m_updates; it stays a
    // member of the test.
    std::unique_ptr<QQmlApplicationEngine> load(const char* document)
    {
        auto engine = std::make_unique<QQmlApplicationEngine>();
        AppContext::attach(engine.get(), m_app.get());
        engine->rootContext()->setContextProperty(QStringLiteral("updates"), &m_updates);
        engine->load(QUrl(QStringLiteral("qrc:/src/qml/update/") + QLatin1String(document)));
        return engine;
    }

    // A document that failed to load leaves no root objects. That case gives null here, as does a
    // root that is not a window.
    static QQuickWindow* window(QQmlApplicationEngine& engine)
    {
        return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The order matters: the port is known only after listen(), and the environment must hold
        // it before AppContext is created. The QML types are registered ahead of the first load().
        QVERIFY(m_service.listen());
        qputenv("SERVICE_PORT", QByteArray::number(m_service.port()));
        QmlRegistration::registerTypes();
        m_app = std::make_unique<AppContext>(m_regions, nullptr);
    }

    void layout_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("text");
        QTest::newRow("new version") << "NewVersionDialog.qml"
                                     << "newVersionDialog"
                                     << "A new version of Velnor is available.\n"
                                        "Do you want to download and install the update?";
        QTest::newRow("progress") << "ProgressUpdateDialog.qml"
                                  << "progressUpdateDialog"
                                  << "Downloading new version :";
        QTest::newRow("close") << "CloseAppDialog.qml"
                               << "closeAppDialog"
                               << "Updater will close the application in order to complete installation.\nContinue?";
    }
    void layout()
    {
        QFETCH(QString, document);
        QFETCH(QString, objectName);
        QFETCH(QString, text);
        auto engine = load(document.toLatin1().constData());
        QQuickWindow* dialog = window(*engine);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), objectName);
        // Loading alone must not show the window; the tests that need it visible call show()
        // themselves.
        QVERIFY(!dialog->isVisible());
        QVERIFY(dialog->flags().testFlag(Qt::Dialog));
        QVERIFY(dialog->flags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(dialog->width() > 100);
        // Equal minimum and maximum sizes are what make the window impossible to resize. The next
        // check makes sure the actual size is that same one.
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QCOMPARE(dialog->minimumSize(), dialog->size());
        // One single item must carry the whole text, line break included.
        QVERIFY(texts(dialog).contains(text));
    }

    // "Ok" emits accepted and then closes the new-version window; the close
    // window closes first and then emits.
    void okButtons_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("ok");
        QTest::addColumn<bool>("visibleWhenAccepted");
        QTest::newRow("new version") << "NewVersionDialog.qml"
                                     << "newVersionOk" << true;
        QTest::newRow("close") << "CloseAppDialog.qml"
                               << "closeAppOk" << false;
    }
    void okButtons()
    {
        QFETCH(QString, document);
        QFETCH(QString, ok);
        QFETCH(bool, visibleWhenAccepted);
        auto engine = load(document.toLatin1().constData());
        QQuickWindow* dialog = window(*engine);
        QVERIFY(dialog);
        dialog->show();
        Recorder recorder;
        recorder.window = dialog;
        // The string form of connect is needed because accepted() is declared in QML and has no
        // C++ member to point at. The slot runs during the emission, so it sees the window's state
        // at that very moment.
        QObject::connect(dialog, SIGNAL(accepted()), &recorder, SLOT(note()));
        click(byName(dialog, ok.toLatin1().constData()));
        // Checks two things at once: accepted came exactly once, and the window was visible or
        // hidden then as the row says.
        QCOMPARE(recorder.visible, QList<bool>{visibleWhenAccepted});
        QVERIFY(!dialog->isVisible());
    }

    void cancelButtons_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("new version") << "NewVersionDialog.qml"
                                     << "newVersionCancel";
        QTest::newRow("close") << "CloseAppDialog.qml"
                               << "closeAppCancel";
    }
    void cancelButtons()
    {
        QFETCH(QString, document);
        QFETCH(QString, cancel);
        auto engine = load(document.toLatin1().constData());
        QQuickWindow* dialog = window(*engine);
        QVERIFY(dialog);
        dialog->show();
        QSignalSpy accepted(dialog, SIGNAL(accepted()));
        click(byName(dialog, cancel.toLatin1().constData()));
        QVERIFY(accepted.isEmpty());
        QVERIFY(!dialog->isVisible());
    }

    void progress()
    {
        auto engine = load("ProgressUpdateDialog.qml");
        QQuickWindow* dialog = window(*engine);
        QVERIFY(dialog);
        dialog->show();
        QQuickItem* bar = byName(dialog, "progressUpdateBar");
        QVERIFY(bar);
        // The bar takes the byte counts as they are, not a percentage: 250 of 1000 gives value 250
        // and to 1000, and the window stays open.
        Q_EMIT m_updates.downloadProgress(250, 1000);
        QCOMPARE(bar->property("value").toDouble(), 250.0);
        QCOMPARE(bar->property("to").toDouble(), 1000.0);
        QVERIFY(dialog->isVisible());
        // Received equal to total means the download is done, and the window hides itself without
        // a click.
        Q_EMIT m_updates.downloadProgress(1000, 1000);
        QVERIFY(!dialog->isVisible());

        // Shown again because the finished download has just hidden it; the cancel button is then
        // tried on the same window.
        dialog->show();
        QSignalSpy canceled(dialog, SIGNAL(canceled()));
        // Has to be announced before the click. QtTest also fails the test if the expected debug
        // message never comes.
        QTest::ignoreMessage(QtDebugMsg, "cancel updates");
        click(byName(dialog, "progressUpdateCancel"));
        QCOMPARE(canceled.count(), 1);
        QVERIFY(!dialog->isVisible());
    }
};

int main(int argc, char* argv[])
{
    // The backend must be chosen before the first QQuickWindow exists, which is why this test has
    // a main() of its own. Software rendering lets it run without a graphics driver.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    TestUpdateDialogs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatedialogs.moc"
