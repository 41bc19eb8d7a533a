/*
 * Holds the picture and the photo editor shown over the tabs, emitting a change signal whenever
 * either is replaced or dismissed.
 */
#include "media/mediapresenter.h"

MediaPresenter& MediaPresenter::shared() {
    static MediaPresenter* presenter = new MediaPresenter;
    return *presenter;
}

void MediaPresenter::presentImage(const QImage& image) {
    m_viewerImage = image;
    emit viewerChanged();
}

void MediaPresenter::dismissImage() {
    // A null image means hidden, so a second dismissal emits nothing.
    if (m_viewerImage.isNull())
        return;
    m_viewerImage = QImage();
    emit viewerChanged();
}

void MediaPresenter::presentPhotoEditor(const EditingPhoto& photo, PhotoEditorModel::SendHandler onSend,
                                        PhotoEditorModel::CancelHandler onCancel) {
    if (m_editor)
        m_editor->deleteLater();
    m_editor = new PhotoEditorModel(photo, std::move(onSend), std::move(onCancel), this);
    emit editorChanged();
}

void MediaPresenter::dismissPhotoEditor() {
    if (!m_editor)
        return;
    // Later: this may run inside one of the editor's own handlers.
    m_editor->deleteLater();
    // Deletion waits for the event loop, and the QPointer would still give out the old editor
    // until then.
    m_editor = nullptr;
    emit editorChanged();
}
