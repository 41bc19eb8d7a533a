#pragma once
#include <QObject>
#include <QQmlComponent>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// How a screen opens another screen and goes back, as the screens of every
// layer see it. The shell's navigator implements it, one per tab; a screen
// built on a tab's stack receives it in its `navigator` property (declared
// `property ScreenNavigator navigator`), and a screen shown anywhere else
// keeps null there.
class ScreenNavigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each tab of the shell makes its own navigator")

public:
    using QObject::QObject;

    // Opens the screen `screen` builds with `properties`, under `identity`
    // (empty: none); see the shell's navigator for what the flags choose.
    Q_INVOKABLE virtual void push(QQmlComponent* screen, const QVariantMap& properties = {},
                                  const QString& identity = {}, bool hidesBottomBar = true,
                                  bool animated = true) = 0;
    // Goes back one screen.
    Q_INVOKABLE virtual void pop(bool animated = true) = 0;
};
