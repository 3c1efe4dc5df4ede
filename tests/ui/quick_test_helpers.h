#pragma once

#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <memory>

namespace quillkey::test {

// Loads QML into an offscreen window of the given size, with the app's modules importable.
// Any warning while loading, binding or clicking fails the test.
class QuickHarness
{
public:
    explicit QuickHarness(QSize size = {900, 700})
    {
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_window.resize(size);
        m_window.setColor(QColor(0xF3, 0xF4, 0xF4));
    }

    QQmlEngine& engine() { return m_engine; }
    QQuickWindow& window() { return m_window; }

    // Creates the QML text's root object (an Item) in the window, filling it; initial properties
    // set required properties.
    QQuickItem* load(const QByteArray& qml, const QVariantMap& properties = {})
    {
        QQmlComponent component(&m_engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/test/Harness.qml")));
        if (!component.isReady()) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        QObject* object = component.createWithInitialProperties(properties);
        auto* item = qobject_cast<QQuickItem*>(object);
        if (!item) {
            qWarning().noquote() << component.errorString();
            delete object;
            return nullptr;
        }
        m_root.reset(item);
        item->setParentItem(m_window.contentItem());
        item->setSize(m_window.size());
        m_window.show();
        if (!QTest::qWaitForWindowExposed(&m_window)) {
            qWarning("window not exposed");
        }
        return item;
    }

    // The same for a QML file of tests/ui/qml.
    QQuickItem* loadFile(const QString& name, const QVariantMap& properties = {})
    {
        QFile file(QStringLiteral(QUILLKEY_UI_TEST_QML_DIR "/") + name);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "cannot read" << name;
            return nullptr;
        }
        return load(file.readAll(), properties);
    }

    // A visible descendant with that objectName (QML items are reached through the item tree).
    template<typename T = QQuickItem> T* find(const QString& name) const
    {
        return findIn<T>(m_window.contentItem(), name);
    }

    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton)
    {
        QVERIFY(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&m_window, button, {}, centre.toPoint());
    }

    // Saves a picture of the window when QUILLKEY_SCREENSHOT_DIR is set.
    void screenshot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("QUILLKEY_SCREENSHOT_DIR");
        if (dir.isEmpty()) {
            return;
        }
        QDir().mkpath(dir);
        // Every popup has ended its enter transition ("opened" turns true at its end).
        const bool settled = QTest::qWaitFor(
            [this] {
                const auto objects = m_root ? m_root->findChildren<QObject*>() : QList<QObject*>();
                return std::all_of(objects.begin(), objects.end(), [](QObject* object) {
                    return !object->inherits("QQuickPopup") || !object->property("visible").toBool()
                        || object->property("opened").toBool();
                });
            },
            5000);
        if (!settled) {
            qWarning("a popup did not finish opening");
        }
        m_window.grabWindow().save(QDir(dir).filePath(name + QStringLiteral(".png")));
    }

private:
    template<typename T> static T* findIn(QQuickItem* item, const QString& name)
    {
        if (!item) {
            return nullptr;
        }
        if (item->objectName() == name && item->isVisible()) {
            if (auto* typed = qobject_cast<T*>(item)) {
                return typed;
            }
        }
        const auto children = item->childItems();
        for (QQuickItem* child : children) {
            if (T* found = findIn<T>(child, name)) {
                return found;
            }
        }
        return nullptr;
    }

    QQmlEngine m_engine;
    QQuickWindow m_window;
    std::unique_ptr<QQuickItem> m_root;
};

} // namespace quillkey::test
