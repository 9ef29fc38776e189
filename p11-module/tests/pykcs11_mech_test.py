"""The module's mechanisms through PyKCS11, on a store that the calling test made: slot 1 holds
a device with a signing and an encryption key under the PIN 640917; DIR holds pub.pem (the
signing key), cipher.bin (openssl's SM2 cipher of plain.bin under the encryption key).

Usage: pykcs11_mech_test.py MODULE DIR SIGN_ID ENC_ID
"""

import hashlib
import subprocess
import sys
import threading
import unittest

import PyKCS11

MODULE, DIR, SIGN_ID, ENC_ID = sys.argv[1:5]
del sys.argv[1:5]
PIN = "640917"
RW = PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION
SM2_SM3 = 0x80020101
SM2_DECRYPT = 0x80020100


def rv_of(call, *args):
    try:
        call(*args)
    except PyKCS11.PyKCS11Error as e:
        return e.value
    return PyKCS11.CKR_OK


class Mechanisms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = PyKCS11.PyKCS11Lib()
        cls.lib.load(MODULE)

    def setUp(self):
        self.s = self.lib.openSession(1, RW)
        self.s.login(PIN)

    def tearDown(self):
        self.s.closeSession()

    def key(self, cls, ident):
        found = self.s.findObjects([(PyKCS11.CKA_CLASS, cls), (PyKCS11.CKA_ID, ident.encode())])
        self.assertTrue(found)
        return found[0]

    def test_digests_in_pieces_equal_one_shot(self):
        data = bytes(range(256)) * 40
        one = bytes(self.s.digest(data, PyKCS11.Mechanism(PyKCS11.CKM_SHA256)))
        self.assertEqual(one, hashlib.sha256(data).digest())
        ll = self.lib.lib
        h = self.s.session
        m = PyKCS11.Mechanism(PyKCS11.CKM_SHA256).to_native()
        self.assertEqual(ll.C_DigestInit(h, m), PyKCS11.CKR_OK)
        self.assertEqual(ll.C_DigestInit(h, m), PyKCS11.CKR_OPERATION_ACTIVE)
        for piece in (data[:1], data[1:5000], data[5000:]):
            self.assertEqual(ll.C_DigestUpdate(h, PyKCS11.ckbytelist(piece)), PyKCS11.CKR_OK)
        short = PyKCS11.ckbytelist([0] * 8)
        self.assertEqual(ll.C_DigestFinal(h, short), PyKCS11.CKR_BUFFER_TOO_SMALL)
        out = PyKCS11.ckbytelist([0] * 32)
        self.assertEqual(ll.C_DigestFinal(h, out), PyKCS11.CKR_OK)
        self.assertEqual(bytes(out), one)

    def test_sign_verifies_under_openssl_and_here(self):
        priv = self.key(PyKCS11.CKO_PRIVATE_KEY, SIGN_ID)
        pub = self.key(PyKCS11.CKO_PUBLIC_KEY, SIGN_ID)
        data = b"signed by PyKCS11"
        sig = bytes(self.s.sign(priv, data, PyKCS11.Mechanism(SM2_SM3)))
        with open(DIR + "/py.sig", "wb") as f:
            f.write(sig)
        with open(DIR + "/py.bin", "wb") as f:
            f.write(data)
        r = subprocess.run(["openssl", "dgst", "-sm3", "-verify", DIR + "/pub.pem", "-sigopt",
                            "distid:1234567812345678", "-signature", DIR + "/py.sig",
                            DIR + "/py.bin"], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(self.s.verify(pub, data, sig, PyKCS11.Mechanism(SM2_SM3)))
        self.assertTrue(self.s.verify(priv, data, sig, PyKCS11.Mechanism(SM2_SM3)))
        self.assertFalse(self.s.verify(pub, data + b"!", sig, PyKCS11.Mechanism(SM2_SM3)))
        # A short buffer leaves the signature to be fetched.
        ll = self.lib.lib
        h = self.s.session
        self.assertEqual(ll.C_SignInit(h, PyKCS11.Mechanism(SM2_SM3).to_native(), priv),
                         PyKCS11.CKR_OK)
        short = PyKCS11.ckbytelist([0] * 8)
        self.assertEqual(ll.C_Sign(h, PyKCS11.ckbytelist(data), short),
                         PyKCS11.CKR_BUFFER_TOO_SMALL)
        out = PyKCS11.ckbytelist([0] * 72)
        self.assertEqual(ll.C_Sign(h, PyKCS11.ckbytelist(data), out), PyKCS11.CKR_OK)
        self.assertTrue(self.s.verify(pub, data, bytes(out), PyKCS11.Mechanism(SM2_SM3)))
        # The standard's other mechanisms are not the module's.
        self.assertEqual(rv_of(self.s.sign, priv, data,
                               PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)),
                         PyKCS11.CKR_MECHANISM_INVALID)

    def test_decrypts_openssl_cipher(self):
        priv = self.key(PyKCS11.CKO_PRIVATE_KEY, ENC_ID)
        cipher = open(DIR + "/cipher.bin", "rb").read()
        plain = open(DIR + "/plain.bin", "rb").read()
        for mech in (SM2_DECRYPT, PyKCS11.CKM_RSA_PKCS):
            got = bytes(self.s.decrypt(priv, cipher, PyKCS11.Mechanism(mech)))
            self.assertEqual(got, plain)
        self.assertEqual(rv_of(self.s.decrypt, priv, cipher + b"\0",
                               PyKCS11.Mechanism(SM2_DECRYPT)), PyKCS11.CKR_FUNCTION_FAILED)

    def test_two_sessions_sign_at_once(self):
        priv = self.key(PyKCS11.CKO_PRIVATE_KEY, SIGN_ID)
        pub = self.key(PyKCS11.CKO_PUBLIC_KEY, SIGN_ID)
        other = self.lib.openSession(1, RW)
        ll = self.lib.lib
        m = PyKCS11.Mechanism(SM2_SM3).to_native()
        a, b = self.s.session, other.session
        self.assertEqual(ll.C_SignInit(a, m, priv), PyKCS11.CKR_OK)
        self.assertEqual(ll.C_SignInit(b, m, priv), PyKCS11.CKR_OK)
        for h, text in ((a, b"first"), (b, b"second"), (a, b" message"), (b, b" one")):
            self.assertEqual(ll.C_SignUpdate(h, PyKCS11.ckbytelist(text)), PyKCS11.CKR_OK)
        sigs = []
        for h in (a, b):
            out = PyKCS11.ckbytelist([0] * 72)
            self.assertEqual(ll.C_SignFinal(h, out), PyKCS11.CKR_OK)
            sigs.append(bytes(out))
        self.assertTrue(self.s.verify(pub, b"first message", sigs[0], PyKCS11.Mechanism(SM2_SM3)))
        self.assertTrue(self.s.verify(pub, b"second one", sigs[1], PyKCS11.Mechanism(SM2_SM3)))
        errors = []

        def sign_many():
            try:
                for _ in range(10):
                    other.sign(priv, b"thread", PyKCS11.Mechanism(SM2_SM3))
            except Exception as e:  # noqa: BLE001
                errors.append(e)

        t = threading.Thread(target=sign_many)
        t.start()
        for _ in range(10):
            self.s.sign(priv, b"main", PyKCS11.Mechanism(SM2_SM3))
        t.join()
        self.assertEqual(errors, [])
        other.closeSession()


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    if result.wasSuccessful():
        print("OK")
    sys.exit(0 if result.wasSuccessful() else 1)
