import QtQuick

// A picture from an address, scaled to fill a circle (cropped, proportions
// kept). `ready` turns true once the picture has loaded; until then nothing
// is drawn, so a placeholder below shows through.
Canvas {
    id: canvas
    property url source
    property bool ready: false
    property url loading

    onSourceChanged: load()
    Component.onCompleted: load()
    onImageLoaded: {
        ready = source.toString().length > 0 && isImageLoaded(source)
        requestPaint()
    }
    onWidthChanged: requestPaint()
    // The picture's own size (the canvas cannot always tell it under the
    // software renderer).
    Image {
        id: probe
        visible: false
        source: canvas.source
        onStatusChanged: canvas.requestPaint()
    }
    onHeightChanged: requestPaint()

    function load() {
        if (loading.toString().length > 0)
            unloadImage(loading)
        loading = source
        ready = false
        if (source.toString().length > 0) {
            loadImage(source)
            ready = isImageLoaded(source)
        }
        requestPaint()
    }

    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        if (!ready)
            return
        var w = probe.sourceSize.width, h = probe.sourceSize.height
        if (!(w > 0) || !(h > 0))
            return
        var s = Math.max(width / w, height / h)
        var dw = w * s, dh = h * s
        ctx.save()
        ctx.beginPath()
        ctx.arc(width / 2, height / 2, Math.min(width, height) / 2, 0, 2 * Math.PI)
        ctx.closePath()
        ctx.clip()
        ctx.drawImage(source, (width - dw) / 2, (height - dh) / 2, dw, dh)
        ctx.restore()
    }
}
