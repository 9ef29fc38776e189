"""The module through PyKCS11, on a store that the calling test made: slots 1, 2 and 3 hold
devices with the user and SO PIN 640917, slot 3's with a key store under that PIN.

Usage: pykcs11_test.py MODULE
"""

import sys
import unittest

import PyKCS11
from PyKCS11 import LowLevel

MODULE = sys.argv.pop(1) if len(sys.argv) > 1 else ""
PIN = "640917"
RW = PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION


def rv_of(call, *args):
    try:
        call(*args)
    except PyKCS11.PyKCS11Error as e:
        return e.value
    return PyKCS11.CKR_OK


class Module(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = PyKCS11.PyKCS11Lib()
        cls.lib.load(MODULE)

    def tries(self, slot):
        return self.lib.getTokenInfo(slot).ulFreePrivateMemory

    def flags(self, slot):
        return self.lib.getTokenInfo(slot).flags

    def test_login_table(self):
        s = self.lib.openSession(1, RW)
        table = [
            # PIN, answer, tries after, counter flags after
            ("000000", PyKCS11.CKR_PIN_INCORRECT, 5, PyKCS11.CKF_USER_PIN_COUNT_LOW),
            ("00000", PyKCS11.CKR_PIN_LEN_RANGE, 5, PyKCS11.CKF_USER_PIN_COUNT_LOW),
            ("0" * 33, PyKCS11.CKR_PIN_LEN_RANGE, 5, PyKCS11.CKF_USER_PIN_COUNT_LOW),
            ("000000", PyKCS11.CKR_PIN_INCORRECT, 4, PyKCS11.CKF_USER_PIN_COUNT_LOW),
            ("000000", PyKCS11.CKR_PIN_INCORRECT, 3, PyKCS11.CKF_USER_PIN_COUNT_LOW),
            ("000000", PyKCS11.CKR_PIN_INCORRECT, 2, PyKCS11.CKF_USER_PIN_COUNT_LOW),
            ("000000", PyKCS11.CKR_PIN_INCORRECT, 1,
             PyKCS11.CKF_USER_PIN_COUNT_LOW | PyKCS11.CKF_USER_PIN_FINAL_TRY),
            ("000000", PyKCS11.CKR_PIN_LOCKED, 0, PyKCS11.CKF_USER_PIN_LOCKED),
            (PIN, PyKCS11.CKR_PIN_LOCKED, 0, PyKCS11.CKF_USER_PIN_LOCKED),
        ]
        counter = (PyKCS11.CKF_USER_PIN_COUNT_LOW | PyKCS11.CKF_USER_PIN_FINAL_TRY
                   | PyKCS11.CKF_USER_PIN_LOCKED)
        for pin, answer, left, flags in table:
            with self.subTest(pin=pin, left=left):
                self.assertEqual(rv_of(s.login, pin), answer)
                self.assertEqual(self.tries(1), left)
                self.assertEqual(self.flags(1) & counter, flags)
        self.assertEqual(s.getSessionInfo().state, PyKCS11.CKS_RW_PUBLIC_SESSION)

    def test_right_pin_after_two_wrong_restores_the_counter(self):
        s = self.lib.openSession(2, RW)
        for _ in range(2):
            self.assertEqual(rv_of(s.login, "123456"), PyKCS11.CKR_PIN_INCORRECT)
        self.assertEqual(self.tries(2), 4)
        s.login(PIN)
        self.assertEqual(self.tries(2), 6)
        self.assertEqual(s.getSessionInfo().state, PyKCS11.CKS_RW_USER_FUNCTIONS)
        # A rescan keeps the session and its login.
        self.assertEqual(self.lib.getSlotList(tokenPresent=True), [1, 2, 3])
        self.assertEqual(s.getSessionInfo().state, PyKCS11.CKS_RW_USER_FUNCTIONS)
        s.logout()
        self.assertEqual(rv_of(s.logout), PyKCS11.CKR_USER_NOT_LOGGED_IN)

    def test_pin_changes(self):
        s = self.lib.openSession(3, RW)
        # The lengths are checked before anything is compared.
        self.assertEqual(rv_of(s.setPin, "12345", "123456"), PyKCS11.CKR_PIN_LEN_RANGE)
        self.assertEqual(rv_of(s.setPin, PIN, "1" * 33), PyKCS11.CKR_PIN_LEN_RANGE)
        self.assertEqual(self.tries(3), 6)
        # The SO changes the SO PIN in an SO session, and may then set the user's.
        self.assertEqual(rv_of(s.initPin, "11112222"), PyKCS11.CKR_USER_TYPE_INVALID)
        s.login(PIN, PyKCS11.CKU_SO)
        s.setPin(PIN, "87654321")
        s.logout()
        self.assertEqual(rv_of(s.login, PIN, PyKCS11.CKU_SO), PyKCS11.CKR_PIN_INCORRECT)
        s.login(PIN)  # the user PIN is untouched
        s.logout()
        s.login("87654321", PyKCS11.CKU_SO)
        self.assertEqual(rv_of(s.initPin, "12345"), PyKCS11.CKR_PIN_LEN_RANGE)
        s.initPin("11112222")
        s.logout()
        s.login("11112222")
        s.logout()
        # The user changes the user PIN without a login.
        s.setPin("11112222", "33334444")
        s.login("33334444")


if __name__ == "__main__":
    unittest.main(verbosity=2)
