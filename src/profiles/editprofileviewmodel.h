#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "platform/filedialogs.h"
#include "session/authservice.h"

// The own-profile editor: the user-name field with its live availability
// mark, the bio, saving both, and the profile picture uploaded the moment it
// is picked.
//
// The field starts with the stored user name exactly as stored (marked as
// free, it is the user's own) and the name is only sent when it was changed;
// what the user types is cleaned: lower case, letters and digits of any
// script and "_". A name of at least 3 characters is checked 0.4 s after
// the last change; the answer for an older text is dropped.
class EditProfileViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthService* authService READ authService WRITE setAuthService NOTIFY authServiceChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString bio READ bio WRITE setBio NOTIFY bioChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    // Null (no mark), true (free) or false (not free).
    Q_PROPERTY(QVariant usernameAvailable READ usernameAvailableValue NOTIFY usernameAvailableChanged)
    Q_PROPERTY(QString usernameError READ usernameError NOTIFY usernameErrorChanged)
    Q_PROPERTY(bool showSaved READ showSaved NOTIFY showSavedChanged)
    Q_PROPERTY(QImage avatarImage READ avatarImage NOTIFY avatarImageChanged)
    Q_PROPERTY(bool hasAvatarImage READ hasAvatarImage NOTIFY avatarImageChanged)
    Q_PROPERTY(bool isUploadingAvatar READ isUploadingAvatar NOTIFY isUploadingAvatarChanged)
    // The stored picture ("/240.jpg"), empty when there is none.
    Q_PROPERTY(QUrl avatarUrl READ avatarUrl NOTIFY userChanged)
    // The placeholder's letter: the first of the field, "U" when it is empty.
    Q_PROPERTY(QString initial READ initial NOTIFY usernameChanged)

public:
    static constexpr double kCheckDelay = 0.4;   // seconds of quiet before a name is checked
    static constexpr double kCloseDelay = 1.5;   // seconds the success line shows before closing
    static constexpr int kMaxPictureSide = 800;  // pixels

    explicit EditProfileViewModel(QObject* parent = nullptr);

    AuthService* authService() const { return m_auth; }
    void setAuthService(AuthService* auth);

    QString username() const { return m_username; }
    void setUsername(const QString& text);
    QString bio() const { return m_bio; }
    void setBio(const QString& text);
    bool isSaving() const { return m_isSaving; }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    std::optional<bool> usernameAvailable() const { return m_available; }
    QVariant usernameAvailableValue() const { return m_available ? QVariant(*m_available) : QVariant(); }
    QString usernameError() const { return m_usernameError.value_or(QString()); }
    bool showSaved() const { return m_showSaved; }
    QImage avatarImage() const { return m_avatarImage; }
    bool hasAvatarImage() const { return !m_avatarImage.isNull(); }
    bool isUploadingAvatar() const { return m_isUploadingAvatar; }
    QUrl avatarUrl() const;
    QString initial() const;

    // The sheet is shown: the fields take the current user's values.
    Q_INVOKABLE void open();
    Q_INVOKABLE void save();
    // A picture picked in the file dialog, read off the window's thread (a
    // regular file of bounded size only); ignored while one is read or
    // uploaded. A file over the limit says so in the error line.
    Q_INVOKABLE void pickPhoto(const QUrl& file);
    // Whether the photo dialog can open; when it cannot, the error line says so.
    Q_INVOKABLE bool mayChoosePhoto();
    // The same with the picked file's bytes (empty: the file could not be read).
    void pickPhotoData(const QByteArray& bytes);

signals:
    void authServiceChanged();
    void usernameChanged();
    void bioChanged();
    void isSavingChanged();
    void errorMessageChanged();
    void usernameAvailableChanged();
    void usernameErrorChanged();
    void showSavedChanged();
    void avatarImageChanged();
    void isUploadingAvatarChanged();
    void userChanged();
    // A check of this name was sent (after the quiet period).
    void usernameCheckStarted(const QString& name);
    // The sheet should close.
    void dismissRequested();

private:
    void onUsernameChange(const QString& text);
    void cancelPendingCheck();
    QCoro::Task<> runCheck(QString name, quint64 generation);
    QCoro::Task<> runSave(QString username, QString bio);
    // Ends the save with the operation's error; false when it succeeded.
    bool saveFailed(const AuthResult<>& result);
    QCoro::Task<> uploadAvatar(QByteArray jpeg);
    QCoro::Task<> readPhoto(FilePick pick);
    QString storedUsername() const;
    QString storedBio() const;
    void setAvailable(std::optional<bool> available);
    void setUsernameError(std::optional<QString> text);
    void setErrorMessage(std::optional<QString> text);
    void setSaving(bool saving);
    void setAvatarImage(const QImage& image);
    void setUploading(bool uploading);

    QPointer<AuthService> m_auth;
    QMetaObject::Connection m_userConnection;
    QString m_username;
    QString m_bio;
    bool m_isSaving = false;
    std::optional<QString> m_errorMessage;
    std::optional<bool> m_available;
    std::optional<QString> m_usernameError;
    bool m_showSaved = false;
    QImage m_avatarImage;
    bool m_isUploadingAvatar = false;
    bool m_isReadingPhoto = false;
    quint64 m_checkGeneration = 0;
    QPointer<QTimer> m_checkTimer;
};
