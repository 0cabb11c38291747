#pragma once

// What the room model's tests share: a store file of its own per test function, whose main
// context counts its saves and fails fetches or saves while told to.

#include "store/ChatMessage.h"
#include "store/FetchDescriptor.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/StoreError.h"
#include "store/StoreSchema.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

struct ScriptedStore {
    QTemporaryDir folder;
    int opened = 0;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContext> context;
    // Saves the context was asked for that had something to write.
    int saves = 0;
    bool failSaves = false;
    bool failFetches = false;

    // A fresh store file and its main context.
    void open()
    {
        container = ModelContainer::create(
            StoreSchema::current(), ModelConfiguration::onDisk(folder.filePath(QString("store-%1").arg(++opened))));
        context = container->mainContext();
        saves = 0;
        failSaves = failFetches = false;
        context->setFailureInjector([this](ModelContext::Operation operation) {
            if (operation == ModelContext::Operation::save) {
                ++saves;
                if (failSaves)
                    throw injected();
            } else if (failFetches) {
                throw injected();
            }
        });
    }

    // The texts of a room's stored messages, oldest first, as another reader of the file sees them.
    QStringList storedTexts(const QString &roomId) const
    {
        QStringList texts;
        for (const auto &record : container->makeContext()->fetch<ChatMessage>(
                 FetchDescriptor().whereEqual("roomId", roomId).sortBy("timestamp")))
            texts.append(record->text());
        return texts;
    }

    // A store error of its own each time, so the non-fatal reporter's hourly throttle never hides one.
    static StoreError injected()
    {
        static int count = 0;
        return StoreError(QStringLiteral("injected failure %1").arg(++count), StoreError::Fault::unavailable);
    }
};
