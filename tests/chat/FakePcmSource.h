#pragma once

#include "chat/PcmSource.h"

#include <QList>

#include <cmath>
#include <numbers>
#include <vector>

// A microphone for tests: the test says whether it exists and whether it starts, and feeds the
// samples itself.
class FakePcmSource : public PcmSource
{
public:
    QCoro::Task<bool> requestPermission() override
    {
        ++permissionRequests;
        co_return granted;
    }

    int start(Sink sink) override
    {
        ++starts;
        if (rate <= 0)
            return 0;
        m_sink = std::move(sink);
        return rate;
    }

    void stop() override { m_sink = nullptr; }

    bool capturing() const { return bool(m_sink); }

    void feed(const std::vector<float> &samples)
    {
        if (m_sink)
            m_sink(samples.data(), qsizetype(samples.size()));
    }

    // `seconds` of a sine at `frequency` whose average power is `power` dBFS, at this source's rate.
    std::vector<float> sine(double seconds, double power, double frequency = 440) const
    {
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, power / 20.0);
        std::vector<float> samples(size_t(std::lround(seconds * rate)));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
        return samples;
    }

    bool granted = true;
    // The rate start() answers; 0 refuses the start.
    int rate = 24000;
    int permissionRequests = 0;
    int starts = 0;

private:
    Sink m_sink;
};
