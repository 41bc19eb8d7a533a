#pragma once
#include <QImage>
#include <QObject>
#include <QPointer>

#include "media/photoeditormodel.h"

// What the root scene's media layer shows over the tabs: the full-screen
// picture viewer and the photo editor. Screens open them here; the editor's
// handlers decide when it goes (it does not dismiss itself).
class MediaPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage viewerImage READ viewerImage NOTIFY viewerChanged)
    Q_PROPERTY(bool viewerVisible READ viewerVisible NOTIFY viewerChanged)
    Q_PROPERTY(PhotoEditorModel* editor READ editor NOTIFY editorChanged)
public:
    static MediaPresenter& shared();
    using QObject::QObject;

    QImage viewerImage() const { return m_viewerImage; }
    bool viewerVisible() const { return !m_viewerImage.isNull(); }
    PhotoEditorModel* editor() const { return m_editor; }

    // Shows a picture full screen; a null picture shows nothing.
    Q_INVOKABLE void presentImage(const QImage& image);
    Q_INVOKABLE void dismissImage();

    // Opens a fresh editor for the photo, replacing any editor shown.
    void presentPhotoEditor(const EditingPhoto& photo, PhotoEditorModel::SendHandler onSend,
                            PhotoEditorModel::CancelHandler onCancel);
    Q_INVOKABLE void dismissPhotoEditor();

signals:
    void viewerChanged();
    void editorChanged();

private:
    QImage m_viewerImage;
    QPointer<PhotoEditorModel> m_editor;
};
