#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "session/authservice.h"
#include "settings/passcodemanager.h"
#include "settings/privacyprefs.h"

// The privacy and security screen: the passcode state, the number of blocked
// users (fetched each time the screen appears), the automatic deletion
// choice, the sign-in e-mail and the seven visibility choices. The stored
// choices are read again on every change of the user defaults.
class PrivacyViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthService* authService READ authService WRITE setAuthService NOTIFY authServiceChanged)
    Q_PROPERTY(PasscodeManager* passcode READ passcode WRITE setPasscode NOTIFY passcodeChanged)
    Q_PROPERTY(QString passcodeValue READ passcodeValue NOTIFY passcodeChanged)
    Q_PROPERTY(int blockedCount READ blockedCount NOTIFY blockedCountChanged)
    Q_PROPERTY(QString autodeleteValue READ autodeleteValue NOTIFY valuesChanged)
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    // [{"icon", "tint", "titleKey", "storageKey", "value"}], in screen order.
    Q_PROPERTY(QVariantList visibilityRows READ visibilityRows NOTIFY valuesChanged)
    Q_PROPERTY(QVariantList visibilityOptions READ visibilityOptions CONSTANT)
    Q_PROPERTY(QVariantList autodeleteOptions READ autodeleteOptions CONSTANT)

public:
    explicit PrivacyViewModel(QObject* parent = nullptr);

    AuthService* authService() const { return m_auth.data(); }
    void setAuthService(AuthService* auth);
    PasscodeManager* passcode() const { return m_passcode.data(); }
    void setPasscode(PasscodeManager* manager);
    PrivacyPrefs& prefs() const;
    void setPrefs(PrivacyPrefs* prefs);  // tests; the shared store otherwise

    QString passcodeValue() const;
    int blockedCount() const { return m_blockedCount; }
    QString autodeleteValue() const;
    QString email() const;
    QVariantList visibilityRows() const;
    QVariantList visibilityOptions() const { return options(Table::Visibility); }
    QVariantList autodeleteOptions() const { return options(Table::Autodelete); }

    // The screen appeared: the blocked users are counted again.
    Q_INVOKABLE void refreshBlockedCount();

    // The choice lists: [{"id", "titleKey"}].
    enum class Table { Visibility, Autodelete };
    static QVariantList options(Table table);
    // The label of `value` in `options`, or empty when none matches.
    static QString optionTitle(const QVariantList& options, const QString& value);

signals:
    void authServiceChanged();
    void passcodeChanged();
    void blockedCountChanged();
    void valuesChanged();
    void emailChanged();

private:
    QPointer<AuthService> m_auth;
    QPointer<PasscodeManager> m_passcode;
    QPointer<PrivacyPrefs> m_prefs;
    int m_blockedCount = 0;
    quint64 m_countGeneration = 0;
};

// One choice list: the options of a key with a mark on the stored one.
class PrivacyOptionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString titleKey READ titleKey WRITE setTitleKey NOTIFY changed)
    Q_PROPERTY(QString storageKey READ storageKey WRITE setStorageKey NOTIFY changed)
    Q_PROPERTY(QString defaultValue READ defaultValue WRITE setDefaultValue NOTIFY changed)
    Q_PROPERTY(QVariantList options READ options WRITE setOptions NOTIFY changed)
    Q_PROPERTY(QString selected READ selected NOTIFY selectedChanged)

public:
    explicit PrivacyOptionModel(QObject* parent = nullptr);

    QString titleKey() const { return m_titleKey; }
    void setTitleKey(const QString& key);
    QString storageKey() const { return m_storageKey; }
    void setStorageKey(const QString& key);
    QString defaultValue() const { return m_defaultValue; }
    void setDefaultValue(const QString& value);
    QVariantList options() const { return m_options; }
    void setOptions(const QVariantList& options);
    QString selected() const { return m_selected; }
    void setPrefs(PrivacyPrefs* prefs);  // tests; the shared store otherwise

    // The list appeared: the mark follows the stored value.
    Q_INVOKABLE void reload();
    // A tap on an option: marked at once, stored and pushed.
    Q_INVOKABLE void choose(const QString& id);

signals:
    void changed();
    void selectedChanged();

private:
    PrivacyPrefs& prefs() const;
    void setSelected(const QString& id);

    QString m_titleKey;
    QString m_storageKey;
    QString m_defaultValue;
    QVariantList m_options;
    QString m_selected;
    QPointer<PrivacyPrefs> m_prefs;
};
