// A desktop without any audio input: the recorder says the microphone is required and records
// nothing. The audio server named here does not exist, so QtMultimedia finds no device.

#include "chat/QtPcmSource.h"
#include "chat/VoiceNoteRecorder.h"
#include "core/AppError.h"

#include "AwaitTask.h"
#include "FileModes.h"
#include "TestHome.h"

#include <QDir>
#include <QtTest>

class TestNoMicrophone : public QObject
{
    Q_OBJECT

    TestHome home;

private slots:
    void initTestCase()
    {
        const QString runtime = home.path() + QStringLiteral("/runtime");
        QVERIFY(FileModes::makeFolder(runtime, 0700));
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        // Before QtMultimedia first looks for devices.
        qputenv("PULSE_SERVER", ("unix:" + home.path() + QStringLiteral("/no-audio-server")).toUtf8());
    }

    void withoutAnInputTheMicrophoneIsDenied()
    {
        QtPcmSource source;
        QVERIFY(!awaitTask(source.requestPermission()));
        QCOMPARE(source.start([](const float *, qsizetype) {}), 0);

        VoiceNoteRecorder recorder;
        try {
            awaitTask(recorder.startRecording());
            QFAIL("the recording started without a microphone");
        } catch (const AppError &error) {
            QCOMPARE(error.kind(), AppError::Kind::PermissionDenied);
            QCOMPARE(error.userMessage(), QStringLiteral("Microphone access is required to record voice messages."));
        }
        QVERIFY(!recorder.isRecording());
        QCOMPARE(QDir(VoiceNoteRecorder::defaultFolder()).entryList(QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestNoMicrophone)
#include "tst_nomicrophone.moc"
