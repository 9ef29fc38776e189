#pragma once
// The signature picture the test enrolment program and the test enrolment control hand out:
// a GIF of 5 x 3 pixels in four colours, in standard Base64.

namespace mw::testing::pmr1enroll {

inline constexpr char kPictureB64[] =
    "R0lGODlhBQADAIEAAAAAAP////8AAAAA/ywAAAAABQADAAACCUSoEaFGhBoRqgA7";
inline constexpr int kPictureWidth = 5;
inline constexpr int kPictureHeight = 3;
inline constexpr int kPictureDpi = 96;

}  // namespace mw::testing::pmr1enroll
