#pragma once

// The main window's boxes answered from a script, for the window's wiring tests: every text
// shown is kept, questions take the next scripted answer, and the camera's dialogs record the
// camera they were opened for (the stream dialog answers with a scripted line).

#include "capture/VideoManager.h"
#include "ui/Kelvane_fm.h"
#include "ui/StreamDialog.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

class ScriptedWindowDialogs final : public ui::Dialogs {
public:
    std::vector<QString> shown;
    std::deque<QMessageBox::StandardButton> answers;
    QString fileToOpen;

    // The camera's dialogs: the cameras they were opened for, what the stream dialog was
    // given as the current format, and the line it answers with.
    std::vector<CameraDevice> cameraDialogs;
    std::vector<CameraDevice> streamDialogs;
    std::string streamCurrentSubtype;
    int streamCurrentWidth = 0;
    int streamCurrentHeight = 0;
    std::optional<ui::StreamChoice> streamAnswer;
    // The calibration: the offsets and mount side it was opened with, and its answer.
    std::vector<std::array<std::int32_t, 4>> calibrationCurrents;
    std::int32_t calibrationMount = -1;
    std::optional<std::array<std::int32_t, 4>> calibrationAnswer;

    void error(QWidget*, const QString& text) override { shown.push_back(text); }
    void message(QWidget*, const QString& text) override { shown.push_back(text); }
    QMessageBox::StandardButton question(QWidget*, const QString& text,
                                         QMessageBox::StandardButtons) override {
        shown.push_back(text);
        return next(QMessageBox::Yes);
    }
    QMessageBox::StandardButton warning(QWidget*, const QString& text) override {
        shown.push_back(text);
        return next(QMessageBox::Abort);
    }
    QString openFile(QWidget*, const QString&) override { return fileToOpen; }
    void cameraDialog(QWidget*, const CameraDevice& camera) override {
        cameraDialogs.push_back(camera);
    }
    std::optional<ui::StreamChoice> streamDialog(QWidget*, const CameraDevice& camera,
                                                 const std::string& currentSubtype,
                                                 int currentWidth, int currentHeight) override {
        streamDialogs.push_back(camera);
        streamCurrentSubtype = currentSubtype;
        streamCurrentWidth = currentWidth;
        streamCurrentHeight = currentHeight;
        return streamAnswer;
    }

    std::optional<std::array<std::int32_t, 4>>
    calibrationDialog(QWidget*, RotationCalibrationRecorder&,
                      const std::array<std::int32_t, 4>& current, std::int32_t clipMount) override {
        calibrationCurrents.push_back(current);
        calibrationMount = clipMount;
        return calibrationAnswer;
    }

    // Whether a shown text starts with the given words.
    bool showedTextStarting(const QString& words) const {
        for (const QString& text : shown) {
            if (text.startsWith(words)) {
                return true;
            }
        }
        return false;
    }

private:
    QMessageBox::StandardButton next(QMessageBox::StandardButton fallback) {
        if (answers.empty()) {
            return fallback;
        }
        const auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};
