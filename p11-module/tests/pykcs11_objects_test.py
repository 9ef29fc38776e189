"""The module's objects through PyKCS11, on a store that the calling test made: slot 1 holds a
device with a signing and an encryption key under the PIN 640917 and the private data object
"secret" holding b"kept under the PIN". The test makes a second device itself; its folder name
is printed as "DEVICE <name>".

Usage: pykcs11_objects_test.py MODULE WORKDIR
"""

import ctypes
import os
import subprocess
import sys
import unittest

import PyKCS11

MODULE = sys.argv.pop(1) if len(sys.argv) > 1 else ""
WORK = sys.argv.pop(1) if len(sys.argv) > 1 else ""
PIN = "640917"
RW = PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION
# SubjectPublicKeyInfo of an SM2 point: id-ecPublicKey with the SM2 curve, then 04 || X || Y.
SPKI_PREFIX = bytes.fromhex(
    "3059301306072a8648ce3d020106082a811ccf5501822d034200")


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def certificate_for(blob, usage):
    """A certificate by a throw-away CA for the key of a 132-byte public-key blob."""
    point = b"\x04" + bytes(blob[36:68]) + bytes(blob[100:132])
    pub = os.path.join(WORK, "pub.der")
    with open(pub, "wb") as f:
        f.write(SPKI_PREFIX + point)
    ca_key, ca = os.path.join(WORK, "ca.key"), os.path.join(WORK, "ca.pem")
    if not os.path.exists(ca):
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", ca_key, "-subj", "/CN=p11 test CA", "-out", ca)
    openssl("pkey", "-pubin", "-inform", "DER", "-in", pub, "-out", pub + ".pem")
    csr, ext = os.path.join(WORK, "req.csr"), os.path.join(WORK, "ext.cnf")
    openssl("req", "-new", "-key", ca_key, "-subj", "/CN=p11 key", "-out", csr)
    with open(ext, "w") as f:
        f.write("keyUsage=critical," + usage + "\n")
    der = os.path.join(WORK, "cert.der")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-set_serial", "7",
            "-force_pubkey", pub + ".pem", "-extfile", ext, "-outform", "DER", "-out", der)
    with open(der, "rb") as f:
        return f.read()


def object_size(session, obj):
    """C_GetObjectSize, which PyKCS11's session does not wrap."""
    size = ctypes.c_ulong(0)
    rv = ctypes.CDLL(MODULE).C_GetObjectSize(ctypes.c_ulong(session.session.value()),
                                              ctypes.c_ulong(obj.value()), ctypes.byref(size))
    if rv != 0:
        raise PyKCS11.PyKCS11Error(rv)
    return size.value


class Objects(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = PyKCS11.PyKCS11Lib()
        cls.lib.load(MODULE)

    def classes(self, session):
        return [session.getAttributeValue(o, [PyKCS11.CKA_CLASS])[0]
                for o in session.findObjects()]

    def test_a_new_login_loads_the_private_values_again(self):
        s = self.lib.openSession(1, RW)
        self.assertEqual(self.classes(s).count(PyKCS11.CKO_DATA), 0)
        for _ in range(2):
            s.login(PIN)
            found = s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_DATA),
                                   (PyKCS11.CKA_LABEL, "secret")])
            self.assertEqual(len(found), 1)
            value = s.getAttributeValue(found[0], [PyKCS11.CKA_VALUE], allAsBinary=True)[0]
            self.assertEqual(bytes(value), b"kept under the PIN")
            keys = s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)])
            self.assertEqual(len(keys), 2)
            self.assertEqual([object_size(s, k) for k in keys], [68, 68])
            s.logout()
            self.assertEqual([object_size(s, k) for k in keys], [0, 0])
        classes = self.classes(s)
        self.assertEqual(classes[:6], [PyKCS11.CKO_CERTIFICATE, PyKCS11.CKO_PUBLIC_KEY] * 2
                         + [PyKCS11.CKO_PRIVATE_KEY] * 2)
        s.closeSession()

    def test_a_generated_pair_takes_its_certificate_in_one_session(self):
        before = self.lib.getSlotList(tokenPresent=True)
        raw = ctypes.CDLL(MODULE)
        name, length = ctypes.create_string_buffer(40), ctypes.c_ulong(0)
        self.assertEqual(raw.C_CreateSoftDevice(name, ctypes.byref(length)), 0)
        after = self.lib.getSlotList(tokenPresent=True)
        self.assertEqual(len(after), len(before) + 1)
        slot = after[-1]
        s = self.lib.openSession(slot, RW)
        pub, priv = s.generateKeyPair(
            [(PyKCS11.CKA_TOKEN, True)], [(PyKCS11.CKA_TOKEN, True)],
            mecha=PyKCS11.Mechanism(PyKCS11.CKM_EC_KEY_PAIR_GEN, None))
        key_id = name.value.decode() + "_sign"
        self.assertEqual(bytes(s.getAttributeValue(pub, [PyKCS11.CKA_ID], True)[0]),
                         key_id.encode())
        blob = bytes(s.getAttributeValue(pub, [PyKCS11.CKA_VALUE], True)[0])
        self.assertEqual(len(blob), 132)
        der = certificate_for(blob, "digitalSignature")
        s.createObject([(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE),
                        (PyKCS11.CKA_CERTIFICATE_TYPE, PyKCS11.CKC_X_509),
                        (PyKCS11.CKA_SIGN, True), (PyKCS11.CKA_VALUE, der)])
        # A certificate of no key of the slot makes no object.
        with self.assertRaises(PyKCS11.PyKCS11Error) as refused:
            s.createObject([(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE),
                            (PyKCS11.CKA_SIGN, False),
                            (PyKCS11.CKA_VALUE, certificate_for(blob, "keyEncipherment"))])
        self.assertEqual(refused.exception.value, PyKCS11.CKR_DATA_INVALID)
        self.assertEqual(len(s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE)])), 1)
        s.closeSession()
        print("DEVICE " + name.value.decode())


if __name__ == "__main__":
    unittest.main(verbosity=2)
