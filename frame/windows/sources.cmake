# The Windows frame's files: one for each room, as the POSIX frame's. Included by the project.
set(windows_frame_files
    ${CMAKE_CURRENT_LIST_DIR}/messages.cpp ${CMAKE_CURRENT_LIST_DIR}/standard_streams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/streams.cpp ${CMAKE_CURRENT_LIST_DIR}/text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/open.cpp ${CMAKE_CURRENT_LIST_DIR}/identity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/metadata.cpp ${CMAKE_CURRENT_LIST_DIR}/commit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/streaming.cpp)
