#include "appcontext.h"
#include "continentsmodel.h"
#include "filtercontinentsmodel.h"
#include "qmlregistration.h"
#include "regionmodel.h"
#include "updateschecker.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtTest>

#include <new>

// The names the documents use for the native side: the four types under their modules and
// versions, and the four context properties bound to main's objects.
class TestQmlRegistration : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The communicator connects at once; port 0 fails at once, without traffic.
        qputenv("SERVICE_PORT", "0");
        QmlRegistration::registerTypes();
    }

    void documentsCreateTheRegisteredTypes()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml 2.15
            import com.design.models 1.0
            import com.design.workflow 1.0
            QtObject {
                property var rules: ExtraDnsServersModel {}
                property var regions: RegionModel {}
                property var filters: FiltersModel {}
                property var communicator: ServiceCommunicator {}
            }
        )",
                          QUrl());
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        const QStringList classes{QStringLiteral("ExtraDnsServersModel"), QStringLiteral("RegionModel"),
                                  QStringLiteral("FiltersModel"), QStringLiteral("ServiceCommunicator")};
        const QStringList properties{QStringLiteral("rules"), QStringLiteral("regions"), QStringLiteral("filters"),
                                     QStringLiteral("communicator")};
        for (int i = 0; i < classes.size(); ++i) {
            auto* created = object->property(qPrintable(properties.at(i))).value<QObject*>();
            QVERIFY2(created, qPrintable(properties.at(i)));
            QCOMPARE(QString::fromLatin1(created->metaObject()->className()), classes.at(i));
        }
    }

    void contextPropertiesNameMainsObjects()
    {
        RegionModel regions;
        ContinentsModel continents;
        FilterContinentsModel filterContinents;
        continents.setSourceModel(&regions);
        filterContinents.setSourceModel(&regions);
        UpdatesChecker updates(QStringLiteral("https://127.0.0.1:1"), QStringLiteral("1"));
        QQmlEngine engine;
        QmlRegistration::setContextProperties(engine.rootContext(), {&regions, &continents, &filterContinents, &updates});

        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml 2.15
            QtObject {
                property var a: regionsModel
                property var b: continentsModel
                property var c: filterContinentsModel
                property var d: updates
            }
        )",
                          QUrl());
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("a").value<QObject*>(), &regions);
        QCOMPARE(object->property("b").value<QObject*>(), &continents);
        QCOMPARE(object->property("c").value<QObject*>(), &filterContinents);
        QCOMPARE(object->property("d").value<QObject*>(), &updates);
    }

    // "App" is the context attached to the engine that asks while both live: an engine made where
    // an ended one stood starts without one, and so does an engine whose context ended first.
    void appIsTheContextAttachedToItsEngine()
    {
        RegionModel regions;
        AppContext context(regions, nullptr);
        // Both engines in the same storage, so the second has the first one's address.
        alignas(QQmlEngine) unsigned char storage[sizeof(QQmlEngine)];
        auto* first = new (storage) QQmlEngine;
        AppContext::attach(first, &context);
        QCOMPARE(AppContext::forEngine(first), &context);
        first->~QQmlEngine();
        auto* second = new (storage) QQmlEngine;
        const QObject* found = AppContext::forEngine(second);
        second->~QQmlEngine();
        QCOMPARE(found, nullptr);

        QQmlEngine engine;
        {
            AppContext shortLived(regions, nullptr);
            AppContext::attach(&engine, &shortLived);
            QCOMPARE(AppContext::forEngine(&engine), &shortLived);
        }
        QCOMPARE(AppContext::forEngine(&engine), nullptr);
    }
};

QTEST_MAIN(TestQmlRegistration)
#include "tst_qmlregistration.moc"
