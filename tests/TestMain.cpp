#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

// JUCE's singletons, timers and message loop exist for the whole run, as in a host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
