# fuzz_harness(NAME SOURCE LIBS...) for each harness, in either build.
fuzz_harness(settings_fuzz settings_fuzz.cpp orvane_config)
fuzz_harness(history_fuzz history_fuzz.cpp orvane_services)
fuzz_harness(bridge_fuzz bridge_fuzz.cpp orvane_program_commands orvane_config)
fuzz_harness(transcription_reply_fuzz transcription_reply_fuzz.cpp orvane_providers)
fuzz_harness(chat_reply_fuzz chat_reply_fuzz.cpp orvane_providers)
fuzz_harness(soniox_realtime_fuzz soniox_realtime_fuzz.cpp orvane_providers)
fuzz_harness(soniox_records_fuzz soniox_records_fuzz.cpp orvane_providers)
fuzz_harness(wav_header_fuzz wav_header_fuzz.cpp orvane_providers)
# The feed comes from a stand-in client linked in place of the real one.
fuzz_harness(update_feed_fuzz update_feed_fuzz.cpp orvane_services)
