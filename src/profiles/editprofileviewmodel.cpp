/*
 * Backs a form for the signed-in user's name, bio and picture. open() copies the stored values
 * into the fields; typing a name cleans it and, after a pause, asks the service whether it is
 * free. save() sends only what differs from the stored user, the name before the bio. A picture
 * takes its own path, independent of save(): it is read, decoded for the preview and uploaded at
 * once. The coroutines watch this object through a QPointer, since it may be deleted while they
 * wait, and a generation counter discards outdated name checks.
 */
#include "profiles/editprofileviewmodel.h"

#include <QBuffer>
#include <QImageReader>

#include "contacts/groupmembersviewmodel.h"
#include "media/pickedpicture.h"
#include "platform/clock.h"
#include "platform/filedialogs.h"
#include "platform/l10n.h"
#include "profiles/profilefields.h"
#include "session/authservice.h"
#include "session/users.h"

EditProfileViewModel::EditProfileViewModel(QObject* parent) : QObject(parent) {}

void EditProfileViewModel::setAuthService(AuthService* auth) {
    if (auth == m_auth)
        return;
    // The old service is cut off first, so its user changes no longer reach this form. The fields
    // keep their text until open() is called.
    disconnect(m_userConnection);
    m_auth = auth;
    if (auth)
        m_userConnection = connect(auth, &AuthService::currentUserChanged, this, &EditProfileViewModel::userChanged);
    emit authServiceChanged();
    emit userChanged();
}

QString EditProfileViewModel::storedUsername() const {
    // No service, no user and no name set all read as empty text.
    return m_auth && m_auth->currentUser() ? m_auth->currentUser()->username.value_or(QString()) : QString();
}

QString EditProfileViewModel::storedBio() const {
    return m_auth && m_auth->currentUser() ? m_auth->currentUser()->bio.value_or(QString()) : QString();
}

QUrl EditProfileViewModel::avatarUrl() const {
    if (!m_auth || !m_auth->currentUser())
        return {};
    return ProfileFields::pictureUrl(m_auth->currentUser()->avatarUrl, QStringLiteral("/240.jpg"));
}

QString EditProfileViewModel::initial() const {
    // Taken from the field rather than the stored name, so it follows the typing.
    return ProfileFields::initial(m_username, QStringLiteral("U"));
}

void EditProfileViewModel::open() {
    // Comes first, so that a check left from an earlier visit cannot mark the fields being reset.
    cancelPendingCheck();
    setUsernameError(std::nullopt);
    setErrorMessage(std::nullopt);
    if (m_showSaved) {
        m_showSaved = false;
        emit showSavedChanged();
    }
    // The stored name stands as it is: an untouched name is never rewritten.
    const QString stored = storedUsername();
    // Set past setUsername(), whose cleaning would turn a stored "a.b" into "ab".
    if (m_username != stored) {
        m_username = stored;
        emit usernameChanged();
    }
    // The user's own name counts as available without a request; with no stored name there is no
    // mark.
    setAvailable(stored.isEmpty() ? std::nullopt : std::optional<bool>(true));
    setBio(storedBio());
}

void EditProfileViewModel::setUsername(const QString& text) {
    // Also stops a view that writes the same text back from starting another check.
    if (m_username == text)
        return;
    m_username = text;
    emit usernameChanged();
    setUsernameError(std::nullopt);
    onUsernameChange(text);
}

void EditProfileViewModel::onUsernameChange(const QString& text) {
    cancelPendingCheck();
    setAvailable(std::nullopt);
    // The sign-in step's rule without the dot, which this field drops.
    const QString cleaned = Username::clean(text, Username::Dots::Dropped);
    // Typing "ab.c" first stores and announces that text, then comes back through setUsername()
    // with "abc", and the inner call does the rest. This ends only because cleaning an already
    // clean text leaves it unchanged.
    if (cleaned != text) {
        // Writing the cleaned text runs the rule again with it.
        setUsername(cleaned);
        return;
    }
    const QString stored = storedUsername();
    if (!stored.isEmpty() && stored == text) {
        setAvailable(true);
        return;
    }
    // Too short to be worth a request: the field stays without a mark, and save() is what reports
    // the length.
    if (!Username::isLongEnough(text))
        return;
    // Taken after the cancel above, so it names this edit alone. Each further edit restarts the
    // delay, and only a pause in typing sends a request.
    const quint64 generation = m_checkGeneration;
    m_checkTimer = Clock::singleShot(kCheckDelay, this, [this, text, generation] {
        // The timer has fired; forgetting it here keeps cancelPendingCheck() from stopping and
        // deleting it later.
        m_checkTimer = nullptr;
        if (generation != m_checkGeneration)
            return;
        auto task = runCheck(text, generation);
        Q_UNUSED(task);
    });
}

void EditProfileViewModel::cancelPendingCheck() {
    // Stopping the timer covers a check not yet sent, the counter one already waiting for its
    // answer. If "anna" was asked at generation 5 and another letter makes it 6, the answer for
    // "anna" is dropped.
    ++m_checkGeneration;
    if (m_checkTimer) {
        m_checkTimer->stop();
        m_checkTimer->deleteLater();
        m_checkTimer = nullptr;
    }
}

// The name is taken by value because the coroutine outlives the caller's text.
QCoro::Task<> EditProfileViewModel::runCheck(QString name, quint64 generation) {
    QPointer<EditProfileViewModel> self(this);
    QPointer<AuthService> auth = m_auth;
    if (!auth)
        co_return;
    emit usernameCheckStarted(name);
    auto request = auth->checkUsername(name);
    const UsernameCheck result = co_await request;
    // Only the check of the text still in the field may speak.
    if (!self || generation != self->m_checkGeneration)
        co_return;
    // A search that could not be made tells nothing of the name: no mark, and
    // the field says the check failed rather than that the name is taken.
    if (result.failed()) {
        self->setAvailable(std::nullopt);
        self->setUsernameError(qtTrId("username_check_failed"));
        co_return;
    }
    self->setAvailable(result.available);
}

void EditProfileViewModel::setBio(const QString& text) {
    if (m_bio == text)
        return;
    m_bio = text;
    emit bioChanged();
}

void EditProfileViewModel::save() {
    if (m_isSaving)
        return;
    setErrorMessage(std::nullopt);
    setSaving(true);
    // The fields are passed as copies, so typing during the save does not change what is sent.
    auto task = runSave(m_username, m_bio);
    Q_UNUSED(task);
}

// While this object lives, each way out has to clear the saving flag, here or in saveFailed();
// otherwise save() would refuse every later call.
QCoro::Task<> EditProfileViewModel::runSave(QString username, QString bio) {
    QPointer<EditProfileViewModel> self(this);
    QPointer<AuthService> auth = m_auth;
    if (!auth) {
        setSaving(false);
        co_return;
    }
    // The length rule applies only to a changed name, so a short stored name does not block an
    // edit of the bio.
    if (username != storedUsername()) {
        if (!Username::isLongEnough(username)) {
            setSaving(false);
            setUsernameError(qtTrId("username_too_short"));
            co_return;
        }
        auto request = auth->setUsername(username);
        const AuthResult<> result = co_await request;
        // The object is checked before it is used. A refused name ends the save with the bio
        // unsent, while a bio refused later leaves the new name in place.
        if (!self || self->saveFailed(result))
            co_return;
    }
    // Against the user as the name change left it.
    if (auth && bio != self->storedBio()) {
        auto request = auth->updateProfile(std::nullopt, std::nullopt, bio);
        const AuthResult<> result = co_await request;
        if (!self || self->saveFailed(result))
            co_return;
    }
    self->setSaving(false);
    self->m_showSaved = true;
    emit self->showSavedChanged();
    // Leaves the saved mark visible for a moment before asking to close; the next open() clears
    // it.
    Clock::singleShot(kCloseDelay, self, [self] {
        if (self)
            emit self->dismissRequested();
    });
}

// Returns true when the caller must stop; by then the saving flag is cleared and the message set.
bool EditProfileViewModel::saveFailed(const AuthResult<>& result) {
    if (result.ok())
        return false;
    setSaving(false);
    setErrorMessage(result.error().description());
    return true;
}

bool EditProfileViewModel::mayChoosePhoto() {
    if (FileDialogs::shared().available())
        return true;
    setErrorMessage(qtTrId("file_dialog_unavailable"));
    return false;
}

void EditProfileViewModel::pickPhoto(const QUrl& file) {
    // A second pick is ignored while the first is still being read or uploaded, and so is an
    // address that is not a local file.
    if (m_isUploadingAvatar || m_isReadingPhoto || !file.isLocalFile())
        return;
    std::optional<FilePick> pick = FilePick::take(QStringLiteral("profilePhoto"), {file});
    if (!pick)
        return;
    auto task = readPhoto(std::move(*pick));
    Q_UNUSED(task);
}

QCoro::Task<> EditProfileViewModel::readPhoto(FilePick pick) {
    QPointer<EditProfileViewModel> self(this);
    // Set before the first wait: a QCoro task starts running when called, so the guard in
    // pickPhoto() holds as soon as that call returns.
    m_isReadingPhoto = true;
    QCoro::Task<PickedPicture::Result> reading = PickedPicture::read(pick.files().value(0));
    const std::optional<PickedPicture::Result> read = co_await pick.read(std::move(reading));
    if (!self)
        co_return;
    // Cleared ahead of the checks below, so no outcome of the read blocks the next pick.
    m_isReadingPhoto = false;
    // The lock came on while it was read: nothing is shown or uploaded.
    if (!read)
        co_return;
    const PickedPicture::Result& picked = *read;
    if (picked.status == PickedPicture::Status::TooLarge) {
        setErrorMessage(qtTrId("picture_too_large"));
        co_return;
    }
    if (picked.ok())
        pickPhotoData(picked.bytes);
}

void EditProfileViewModel::pickPhotoData(const QByteArray& bytes) {
    // One upload at a time: two finishing out of order could leave another
    // picture than the preview.
    if (m_isUploadingAvatar || bytes.isEmpty())
        return;
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    // Applies the orientation noted in the file, without which a photo taken upright could preview
    // on its side.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        // Not a picture, or one the decoder refuses (beyond its size limit):
        // said as a file that is too large is.
        setAvatarImage({});
        setErrorMessage(qtTrId("picture_unusable"));
        return;
    }
    // Shown before anything is sent; uploadAvatar() takes the preview back if the service refuses
    // the picture.
    setAvatarImage(image);
    // Longest side at most 800 px, JPEG quality 70, as the group picture.
    const std::optional<QByteArray> jpeg = GroupPicture::prepare(bytes);
    if (!jpeg)
        return;
    auto task = uploadAvatar(*jpeg);
    Q_UNUSED(task);
}

QCoro::Task<> EditProfileViewModel::uploadAvatar(QByteArray jpeg) {
    QPointer<EditProfileViewModel> self(this);
    QPointer<AuthService> auth = m_auth;
    if (!auth)
        co_return;
    // Raised before the wait, so pickPhotoData() turns away another picture until the answer is
    // in.
    setUploading(true);
    auto request = auth->uploadAvatar(jpeg);
    const AuthResult<QString> result = co_await request;
    if (!self)
        co_return;
    if (!result.ok()) {
        self->setErrorMessage(result.error().description());
        // Only a failure drops the preview; after a success it stays.
        self->setAvatarImage({});
    }
    self->setUploading(false);
}

// Three states: true and false are answers about the name, nullopt means there is nothing to show
// yet.
void EditProfileViewModel::setAvailable(std::optional<bool> available) {
    if (m_available == available)
        return;
    m_available = available;
    emit usernameAvailableChanged();
}

void EditProfileViewModel::setUsernameError(std::optional<QString> text) {
    if (m_usernameError == text)
        return;
    m_usernameError = std::move(text);
    emit usernameErrorChanged();
}

void EditProfileViewModel::setErrorMessage(std::optional<QString> text) {
    if (m_errorMessage == text)
        return;
    m_errorMessage = std::move(text);
    emit errorMessageChanged();
}

void EditProfileViewModel::setSaving(bool saving) {
    if (m_isSaving == saving)
        return;
    m_isSaving = saving;
    emit isSavingChanged();
}

void EditProfileViewModel::setAvatarImage(const QImage& image) {
    // Only empty to empty is skipped. Pictures are not compared, so setting the same one again
    // still signals.
    if (image.isNull() && m_avatarImage.isNull())
        return;
    m_avatarImage = image;
    emit avatarImageChanged();
}

void EditProfileViewModel::setUploading(bool uploading) {
    if (m_isUploadingAvatar == uploading)
        return;
    m_isUploadingAvatar = uploading;
    emit isUploadingAvatarChanged();
}
