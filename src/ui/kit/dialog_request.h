#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// One open dialog, handed from the app's Dialogs service to the QML dialog host.
// The view shows it and calls answer() once; the service awaits answered().
class DialogRequest : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Dialogs are opened through the Dialogs service")
    Q_PROPERTY(Kind kind READ kind CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QVariantList options READ options CONSTANT)
    Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
    Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
    Q_PROPERTY(bool destructive READ destructive CONSTANT)

public:
    enum Kind {
        Message, // the kit's message dialog: one "确定"
        Choice, // the kit's choice dialog: options, then "取消"
        Alert, // the platform-style alert with one "确定"
        Confirm, // the platform-style alert with cancel and confirm
        ActionSheet, // the platform-style action sheet
    };
    Q_ENUM(Kind)

    // An option is a map with "label", "icon" and "destructive".
    DialogRequest(Kind kind, QString title, QString message, QVariantList options = {}, QString cancelLabel = {},
        QString confirmLabel = {}, bool destructive = false, QObject* parent = nullptr);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString& title() const { return m_title; }
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] const QVariantList& options() const { return m_options; }
    [[nodiscard]] const QString& cancelLabel() const { return m_cancelLabel; }
    [[nodiscard]] const QString& confirmLabel() const { return m_confirmLabel; }
    [[nodiscard]] bool destructive() const { return m_destructive; }
    [[nodiscard]] bool isAnswered() const { return m_answered; }

    // The index of the chosen option or action, 1 for a confirmed question, 0 for "确定", -1 for cancel.
    // Only the first answer counts.
    Q_INVOKABLE void answer(int index);
    // The view calls this once it has gone away (after its closing animation); until then the
    // request must stay alive because the view still shows its texts.
    Q_INVOKABLE void markClosed();
    [[nodiscard]] bool isClosed() const { return m_closed; }

Q_SIGNALS:
    void answered(int index);
    void closed();

private:
    Kind m_kind;
    QString m_title;
    QString m_message;
    QVariantList m_options;
    QString m_cancelLabel;
    QString m_confirmLabel;
    bool m_destructive;
    bool m_answered = false;
    bool m_closed = false;
};

} // namespace quillkey
