#!/usr/bin/python3
"""Key sets and signed tokens for the access-control tests, made with a JWT library that is not
the code under test (Debian's python3-jwt and python3-cryptography).

Reads one JSON request on standard input and writes one JSON object on standard output:
  {"dir": folder for the key set files,
   "keys": {name: "rsa" | "ec" | "oct"},                 made at test time (see "keyCache")
   "keyCache": optional folder where the keys made are kept for an hour, so that the many test
               processes of one run share them instead of each making RSA keys anew
   "sets": {file name: [key name, ...]},                  written as JSON Web Key Sets
   "tokens": {name: recipe}}                                -> {"tokens": {name: token}}
A key's kid is its name. A recipe: "key" (a key name), optional "alg" (the key's own by default),
"kid" (the key's name by default; null leaves it out), "header" (more header members),
"claims" (the payload; "exp", "nbf" and "iat" given as numbers are seconds from now, null
leaves the claim out; "exp" is an hour from now unless given), and "form", one of:
  "signed" (default); "none" (alg none, no signature); "hmac-with-public-key" (HS256 keyed with
  the PEM bytes of the key's public half); "tampered" (the payload replaced after signing);
  "two-parts"; "bad-base64"; "raw-payload" (signs the bytes of "payload" as they are).
"""
import base64
import hashlib
import hmac
import json
import os
import sys
import time

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from jwt.algorithms import ECAlgorithm, HMACAlgorithm, RSAAlgorithm


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_key(kind):
    if kind == "rsa":
        return rsa.generate_private_key(public_exponent=65537, key_size=2048)
    if kind == "ec":
        return ec.generate_private_key(ec.SECP256R1())
    return os.urandom(32)


def cached_key(folder, name, kind):
    """The key kept in folder under name when it is of kind and under an hour old; else a new
    one, kept there for the next process."""
    path = os.path.join(folder, name + "." + kind)
    try:
        if time.time() - os.path.getmtime(path) < 3600:
            with open(path, "rb") as data:
                content = data.read()
            if kind == "oct":
                return content
            return serialization.load_pem_private_key(content, password=None)
    except (OSError, ValueError):
        pass
    key = make_key(kind)
    content = key if kind == "oct" else key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption())
    os.makedirs(folder, exist_ok=True)
    staged = "%s.%d" % (path, os.getpid())
    with open(staged, "wb") as out:
        out.write(content)
    os.replace(staged, path)
    return key


def public_jwk(name, kind, key):
    if kind == "rsa":
        jwk = json.loads(RSAAlgorithm.to_jwk(key.public_key()))
    elif kind == "ec":
        jwk = json.loads(ECAlgorithm.to_jwk(key.public_key()))
    else:
        jwk = json.loads(HMACAlgorithm.to_jwk(key))
    jwk["kid"] = name
    return jwk


def claims_of(recipe, now):
    claims = {"exp": 3600}
    claims.update(recipe.get("claims", {}))
    out = {}
    for name, value in claims.items():
        if value is None:
            continue
        if name in ("exp", "nbf", "iat") and isinstance(value, (int, float)):
            value = now + value
        out[name] = value
    return out


def mint(recipe, keys, kinds, now):
    name = recipe["key"]
    key, kind = keys[name], kinds[name]
    alg = recipe.get("alg", {"rsa": "RS256", "ec": "ES256", "oct": "HS256"}[kind])
    header = dict(recipe.get("header", {}))
    kid = recipe.get("kid", name)
    if kid is not None:
        header["kid"] = kid
    claims = claims_of(recipe, now)
    form = recipe.get("form", "signed")
    if form == "none":
        head = {"alg": "none", "typ": "JWT", **header}
        return b64(json.dumps(head).encode()) + "." + b64(json.dumps(claims).encode()) + "."
    if form == "hmac-with-public-key":
        pem = key.public_key().public_bytes(serialization.Encoding.PEM,
                                            serialization.PublicFormat.SubjectPublicKeyInfo)
        head = {"alg": "HS256", "typ": "JWT", **header}
        signing_input = b64(json.dumps(head).encode()) + "." + b64(json.dumps(claims).encode())
        mac = hmac.new(pem, signing_input.encode(), hashlib.sha256).digest()
        return signing_input + "." + b64(mac)
    if form == "raw-payload":
        return jwt.api_jws.PyJWS().encode(recipe["payload"].encode(), key, alg, headers=header)
    token = jwt.encode(claims, key, alg, headers=header)
    head, payload, signature = token.split(".")
    if form == "tampered":
        changed = dict(claims, exp=claims["exp"] + 86400)
        return head + "." + b64(json.dumps(changed).encode()) + "." + signature
    if form == "two-parts":
        return head + "." + payload
    if form == "bad-base64":
        return head + "." + payload + "." + signature[:-2] + "*="
    return token


def main():
    request = json.load(sys.stdin)
    now = int(time.time())
    kinds = dict(request.get("keys", {}))
    cache = request.get("keyCache")
    keys = {name: cached_key(cache, name, kind) if cache else make_key(kind)
            for name, kind in kinds.items()}
    folder = request.get("dir", ".")
    for file_name, members in request.get("sets", {}).items():
        document = {"keys": [public_jwk(n, kinds[n], keys[n]) for n in members]}
        with open(os.path.join(folder, file_name), "w") as out:
            json.dump(document, out)
    tokens = {name: mint(recipe, keys, kinds, now)
              for name, recipe in request.get("tokens", {}).items()}
    json.dump({"tokens": tokens}, sys.stdout)


if __name__ == "__main__":
    main()
