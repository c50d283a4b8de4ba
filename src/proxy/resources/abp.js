// Velto proxy auto-configuration. Hosts matched by the rule list go through
// the local SOCKS5 proxy; exceptions ("@@") and everything else go direct.
// The client fills in the rule list and the SOCKS5 port when it writes this file.

var rules = __RULES__;

var proxy = "SOCKS5 127.0.0.1:__SOCKS5PORT__; SOCKS 127.0.0.1:__SOCKS5PORT__; DIRECT";
var direct = "DIRECT";

function hostMatchesDomain(host, domain) {
    if (domain.length === 0)
        return false;
    if (host === domain)
        return true;
    return host.length > domain.length && host.substring(host.length - domain.length - 1) === "." + domain;
}

function wildcardToRegExp(text) {
    var out = "";
    for (var i = 0; i < text.length; i++) {
        var c = text.charAt(i);
        if (c === "*")
            out += ".*";
        else if (c === "^")
            out += "([^A-Za-z0-9_\\-.%]|$)";
        else if ("\\.+?()[]{}|$/".indexOf(c) >= 0)
            out += "\\" + c;
        else
            out += c;
    }
    return out;
}

// One Adblock Plus style rule against a URL and its host.
function ruleMatches(rule, url, host) {
    var dollar = rule.indexOf("$");
    if (dollar >= 0)
        rule = rule.substring(0, dollar);
    if (rule.length === 0)
        return false;
    if (rule.charAt(0) === "/" && rule.charAt(rule.length - 1) === "/" && rule.length > 2) {
        try {
            return new RegExp(rule.substring(1, rule.length - 1)).test(url);
        } catch (e) {
            return false;
        }
    }
    if (rule.substring(0, 2) === "||") {
        var domain = rule.substring(2);
        var end = domain.search(/[\/^:*]/);
        if (end >= 0)
            domain = domain.substring(0, end);
        if (domain.substring(0, 2) === "*.")
            domain = domain.substring(2);
        return hostMatchesDomain(host, domain.toLowerCase());
    }
    if (rule.charAt(0) === "|")
        return url.indexOf(rule.substring(1)) === 0;
    if (rule.indexOf("*") >= 0 || rule.indexOf("^") >= 0)
        return new RegExp(wildcardToRegExp(rule)).test(url);
    return url.indexOf(rule) >= 0;
}

var exceptions = [];
var blocked = [];
for (var i = 0; i < rules.length; i++) {
    var rule = rules[i].replace(/^\s+|\s+$/g, "");
    if (rule.substring(0, 2) === "@@")
        exceptions.push(rule.substring(2));
    else if (rule.length > 0)
        blocked.push(rule);
}

function FindProxyForURL(url, host) {
    host = host.toLowerCase();
    for (var i = 0; i < exceptions.length; i++)
        if (ruleMatches(exceptions[i], url, host))
            return direct;
    for (var j = 0; j < blocked.length; j++)
        if (ruleMatches(blocked[j], url, host))
            return proxy;
    return direct;
}
