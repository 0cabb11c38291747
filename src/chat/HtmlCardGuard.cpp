/*
 * Makes the inline script that HtmlCardDocument::withGuard() puts ahead of the page, which takes
 * the WebRTC types listed in RTC out of the card's window and the frames below it. guardWindow()
 * walks the window tree; a window met for the first time loses those types and gets its DOM calls
 * wrapped by guardRealm(). The wrappers that add nodes or markup call settle(), which walks again
 * from the top window, so a new frame is handled before the call returns to the page. A srcdoc
 * frame runs its own scripts, so its text gets a copy in front.
 */
#include "chat/HtmlCardGuard.h"

namespace {

// Runs in the page's own world. Everything it calls later is taken from the built-ins before the
// page can change them, and every frame is worked on from here: a frame's own built-ins are the
// page's to change once it can reach them.
const char *const guard = R"JS((function install() {
  'use strict';
  var MARK = '__k9CardGuard';
  var RTC = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel', 'RTCSessionDescription',
    'RTCIceCandidate', 'RTCIceTransport', 'RTCDtlsTransport', 'RTCSctpTransport', 'RTCRtpSender',
    'RTCRtpReceiver', 'RTCRtpTransceiver', 'RTCCertificate', 'RTCDTMFSender', 'RTCPeerConnectionIceEvent',
    'RTCPeerConnectionIceErrorEvent', 'RTCDataChannelEvent', 'RTCTrackEvent', 'RTCError', 'RTCErrorEvent',
    'RTCStatsReport', 'RTCEncodedAudioFrame', 'RTCEncodedVideoFrame'];
  var OWNERS = ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement', 'HTMLEmbedElement'];
  var CALLBACKS = ['connectedCallback', 'disconnectedCallback', 'adoptedCallback', 'attributeChangedCallback'];
  var apply = Reflect.apply;
  var describe = Object.getOwnPropertyDescriptor;
  var defineProperty = Object.defineProperty;
  var slice = Array.prototype.slice;
  var indexOf = String.prototype.indexOf;
  var toLowerCase = String.prototype.toLowerCase;
  var trim = String.prototype.trim;
  var toSource = Function.prototype.toString;
  var URLType = URL;
  var join = Array.prototype.join;
  var stringSlice = String.prototype.slice;
  var getAttribute = Element.prototype.getAttribute;
  var setAttribute = Element.prototype.setAttribute;
  var elementQuery = Element.prototype.querySelectorAll;
  var documentQuery = Document.prototype.querySelectorAll;
  var fragmentQuery = DocumentFragment.prototype.querySelectorAll;
  var replaceChild = Node.prototype.replaceChild;
  var createComment = Document.prototype.createComment;
  var nodeType = describe(Node.prototype, 'nodeType').get;
  var parentNode = describe(Node.prototype, 'parentNode').get;
  var localName = describe(Element.prototype, 'localName').get;
  var defaultView = describe(Document.prototype, 'defaultView').get;
  var addListener = EventTarget.prototype.addEventListener;
  var composedPath = Event.prototype.composedPath;
  var preventDefault = Event.prototype.preventDefault;
  var current = document.currentScript;
  // The card's policy runs only scripts with its nonce; a srcdoc document is under it too.
  var NONCE = current && current.nonce ? ' nonce=' + current.nonce : '';
  var SRCDOC = '<' + 'script' + NONCE + '>(' + apply(toSource, install, []) + ')();<' + '/script>';
  var FRAME_TAGS = 'iframe,frame,object,embed';
  var top = window.top;

  function kind(node) {
    try { return apply(nodeType, node, []); } catch (e) { return 0; }
  }

  function isIframe(node) {
    return kind(node) === 1 && apply(localName, node, []) === 'iframe';
  }

  // `value` with the nonce on each script it opens, as the card's own document has it.
  function withNonces(value) {
    if (!NONCE)
      return value;
    var lower = apply(toLowerCase, value, []), result = '', from = 0;
    for (var at = apply(indexOf, lower, ['<script']); at >= 0; at = apply(indexOf, lower, ['<script', at + 7])) {
      var next = lower[at + 7];
      if (next !== undefined && next !== '>' && next !== '/' && next !== ' ' && next !== '\t' && next !== '\n'
          && next !== '\r' && next !== '\f')
        continue;
      result += apply(stringSlice, value, [from, at + 7]) + NONCE;
      from = at + 7;
    }
    return result + apply(stringSlice, value, [from]);
  }

  function withGuard(value) {
    value = '' + value;
    return apply(indexOf, value, [SRCDOC]) === 0 ? value : SRCDOC + withNonces(value);
  }

  // A srcdoc document's first script is the guard.
  function fixFrame(frame) {
    var value = apply(getAttribute, frame, ['srcdoc']);
    if (value !== null && apply(indexOf, value, [SRCDOC]) !== 0)
      apply(setAttribute, frame, ['srcdoc', withGuard(value)]);
  }

  function fixFrames(root) {
    try {
      var type = kind(root), frames;
      if (type === 1) {
        if (isIframe(root))
          fixFrame(root);
        frames = apply(elementQuery, root, ['iframe[srcdoc]']);
      } else if (type === 9) {
        frames = apply(documentQuery, root, ['iframe[srcdoc]']);
      } else if (type === 11) {
        frames = apply(fragmentQuery, root, ['iframe[srcdoc]']);
      } else {
        return;
      }
      for (var i = 0; i < frames.length; ++i)
        fixFrame(frames[i]);
    } catch (e) {}
  }

  // Every frame below `w` without peer connections, before anything else runs in it.
  function guardWindow(w) {
    try {
      if (!w)
        return;
      if (!describe(w, MARK)) {
        defineProperty(w, MARK, {value: true});
        for (var i = 0; i < RTC.length; ++i) {
          try { delete w[RTC[i]]; } catch (e) {}
        }
        guardRealm(w);
      }
      var count = w.length;
      for (var j = 0; j < count; ++j)
        guardWindow(w[j]);
    } catch (e) {}
  }

  function settle() {
    guardWindow(top);
  }

  function prototypeOf(w, name) {
    var type = w[name];
    return type && type.prototype;
  }

  function wrapMethod(owner, name, around) {
    var d = owner && describe(owner, name);
    if (!d || typeof d.value !== 'function')
      return;
    var original = d.value;
    d.value = function () { return around(original, this, apply(slice, arguments, [])); };
    defineProperty(owner, name, d);
  }

  function wrapAccessor(owner, name, onGet, aroundSet) {
    var d = owner && describe(owner, name);
    if (!d || !d.get)
      return;
    var get = d.get, set = d.set;
    if (onGet)
      d.get = function () { var value = apply(get, this, []); onGet(value); return value; };
    if (aroundSet && set)
      d.set = function (value) { aroundSet(set, this, [value]); };
    defineProperty(owner, name, d);
  }

  // Whether `node` is an element named in the comma-separated `names`.
  function named(node, names) {
    return kind(node) === 1 && apply(indexOf, ',' + names + ',', [',' + apply(localName, node, []) + ',']) >= 0;
  }

  function query(root, selector) {
    var type = kind(root);
    if (type === 1)
      return apply(elementQuery, root, [selector]);
    if (type === 11)
      return apply(fragmentQuery, root, [selector]);
    return [];
  }

  // Scripts added beside a frame run while they are added, before the call returns: they are
  // taken out (a comment keeps each one's place) and put back once the frames are guarded.
  function holdScripts(args, at) {
    var framed = false;
    for (var i = 0; i < at.length && !framed; ++i)
      framed = named(args[at[i]], FRAME_TAGS) || query(args[at[i]], FRAME_TAGS).length > 0;
    if (!framed)
      return null;
    var held = [];
    for (var j = 0; j < at.length; ++j) {
      var node = args[at[j]];
      if (named(node, 'script')) {
        args[at[j]] = apply(createComment, document, ['']);
        held.push([node, args[at[j]]]);
        continue;
      }
      var scripts = query(node, 'script');
      for (var k = 0; k < scripts.length; ++k) {
        var place = apply(createComment, document, ['']);
        apply(replaceChild, apply(parentNode, scripts[k], []), [place, scripts[k]]);
        held.push([scripts[k], place]);
      }
    }
    return held;
  }

  function releaseScripts(held) {
    for (var i = 0; i < held.length; ++i) {
      var parent = apply(parentNode, held[i][1], []);
      if (parent)
        apply(replaceChild, parent, [held[i][0], held[i][1]]);
      settle();
    }
  }

  // Calls that add nodes (the arguments `which` names): srcdoc frames among them get the guard
  // before they are added, and every frame is guarded before anything added runs.
  function addingNodes(which) {
    return function (original, self, args) {
      var at = which(args);
      for (var i = 0; i < at.length; ++i)
        fixFrames(args[at[i]]);
      var held = holdScripts(args, at);
      var result = apply(original, self, args);
      settle();
      if (held)
        releaseScripts(held);
      return result;
    };
  }

  function every(args) {
    var at = [];
    for (var i = 0; i < args.length; ++i)
      at.push(i);
    return at;
  }
  function first() { return [0]; }
  function second() { return [1]; }

  // document.write: its input is parsed as it comes, and a script in it runs as soon as it is
  // complete; written in parts, each up to the next script, the frames before it are guarded first.
  function writing(write, newline) {
    return function (original, self, args) {
      var text = apply(join, args, ['']) + (newline ? '\n' : '');
      var lower = apply(toLowerCase, text, []);
      var from = 0;
      for (;;) {
        var next = apply(indexOf, lower, ['<script', from + 1]);
        settle();
        if (next < 0) {
          apply(write, self, [apply(stringSlice, text, [from])]);
          break;
        }
        apply(write, self, [apply(stringSlice, text, [from, next])]);
        from = next;
      }
      fixFrames(self);
      settle();
    };
  }

  // Calls that add markup: the part of the tree that may have changed is looked at afterwards.
  function addingMarkup(scopeOf) {
    return function (original, self, args) {
      var scope = scopeOf(self, args);
      var result = apply(original, self, args);
      fixFrames(scope);
      settle();
      return result;
    };
  }

  function itself(self) { return self; }
  function parentOf(self) { return apply(parentNode, self, []) || self; }
  function adjacentScope(self, args) {
    var where = apply(toLowerCase, '' + args[0], []);
    return where === 'beforebegin' || where === 'afterend' ? parentOf(self) : self;
  }
  function documentOf(self) { return kind(self) === 9 ? self : self.ownerDocument; }

  function guardRealm(w) {
    OWNERS.forEach(function (name) {
      var owner = prototypeOf(w, name);
      wrapAccessor(owner, 'contentWindow', guardWindow);
      wrapAccessor(owner, 'contentDocument', function (doc) { if (doc) guardWindow(apply(defaultView, doc, [])); });
      wrapMethod(owner, 'getSVGDocument', function (original, self, args) {
        var doc = apply(original, self, args);
        if (doc)
          guardWindow(apply(defaultView, doc, []));
        return doc;
      });
    });

    var node = prototypeOf(w, 'Node'), element = prototypeOf(w, 'Element');
    ['appendChild', 'insertBefore', 'replaceChild'].forEach(function (name) {
      wrapMethod(node, name, addingNodes(first));
    });
    ['Element', 'Document', 'DocumentFragment'].forEach(function (type) {
      ['append', 'prepend', 'replaceChildren'].forEach(function (name) {
        wrapMethod(prototypeOf(w, type), name, addingNodes(every));
      });
    });
    ['Element', 'CharacterData', 'DocumentType'].forEach(function (type) {
      ['before', 'after', 'replaceWith'].forEach(function (name) {
        wrapMethod(prototypeOf(w, type), name, addingNodes(every));
      });
    });
    wrapMethod(element, 'insertAdjacentElement', addingNodes(second));
    ['insertNode', 'surroundContents'].forEach(function (name) {
      wrapMethod(prototypeOf(w, 'Range'), name, addingNodes(first));
    });
    wrapAccessor(element, 'innerHTML', null, addingMarkup(itself));
    wrapAccessor(prototypeOf(w, 'ShadowRoot'), 'innerHTML', null, addingMarkup(itself));
    wrapAccessor(element, 'outerHTML', null, addingMarkup(parentOf));
    wrapMethod(element, 'insertAdjacentHTML', addingMarkup(adjacentScope));
    var documentType = prototypeOf(w, 'Document');
    var write = documentType && documentType.write;
    if (write) {
      wrapMethod(documentType, 'write', writing(write, false));
      wrapMethod(documentType, 'writeln', writing(write, true));
    }
    wrapMethod(documentType, 'execCommand', addingMarkup(documentOf));
    wrapAccessor(documentType, 'body', null, addingMarkup(itself));

    // A srcdoc set by the page gets the guard in front.
    wrapAccessor(prototypeOf(w, 'HTMLIFrameElement'), 'srcdoc', null, function (set, self, args) {
      apply(set, self, [withGuard(args[0])]);
    });
    wrapMethod(element, 'setAttribute', function (original, self, args) {
      if (args.length > 1 && isIframe(self) && apply(toLowerCase, '' + args[0], []) === 'srcdoc')
        args[1] = withGuard(args[1]);
      return apply(original, self, args);
    });
    wrapMethod(element, 'setAttributeNS', function (original, self, args) {
      if (args.length > 2 && args[0] == null && isIframe(self) && apply(toLowerCase, '' + args[1], []) === 'srcdoc')
        args[2] = withGuard(args[2]);
      return apply(original, self, args);
    });

    // Code the engine runs while a frame is being added: the frame's load (an empty frame reports
    // it at once), mutation events, and custom elements' reactions.
    apply(addListener, w, ['load', settle, true]);
    apply(addListener, w, ['DOMNodeInserted', settle, true]);
    wrapMethod(prototypeOf(w, 'CustomElementRegistry'), 'define', function (original, self, args) {
      try {
        var reactions = args[1] && args[1].prototype;
        CALLBACKS.forEach(function (name) {
          var callback = reactions[name];
          if (typeof callback === 'function')
            reactions[name] = function () { settle(); return apply(callback, this, arguments); };
        });
      } catch (e) {}
      return apply(original, self, args);
    });

    // Whatever else added a frame or changed a srcdoc is seen before any later script runs.
    try {
      new w.MutationObserver(function (records) {
        for (var i = 0; i < records.length; ++i) {
          var record = records[i];
          if (record.type === 'attributes') {
            if (isIframe(record.target))
              fixFrame(record.target);
            continue;
          }
          for (var j = 0; j < record.addedNodes.length; ++j)
            fixFrames(record.addedNodes[j]);
        }
        settle();
      }).observe(w.document, {childList: true, subtree: true, attributes: true, attributeFilter: ['srcdoc']});
    } catch (e) {}

    // A link that would leave the card for anything but the web does nothing.
    apply(addListener, w, ['click', function (event) {
      try {
        var path = apply(composedPath, event, []);
        for (var i = 0; i < path.length; ++i) {
          var name = kind(path[i]) === 1 ? apply(localName, path[i], []) : '';
          if (name !== 'a' && name !== 'area')
            continue;
          var href = apply(getAttribute, path[i], ['href']);
          if (href === null)
            return;
          href = apply(trim, href, []);
          if (href[0] === '#')
            return;
          var protocol = '';
          try { protocol = new URLType(href, path[i].baseURI).protocol; } catch (e) {}
          // A script address is the page's own code, run in the page.
          if (protocol !== 'http:' && protocol !== 'https:' && protocol !== 'javascript:')
            apply(preventDefault, event, []);
          return;
        }
      } catch (e) {}
    }, true]);
  }

  if (current && current.parentNode)
    current.parentNode.removeChild(current);
  guardWindow(window);
  settle();
})();)JS";

} // namespace

// guardWindow() marks a window before it deletes and wraps, so a later walk skips that part and no
// method is wrapped twice; it still goes on to the child frames, since these can be added at any
// time. Each level has its own try, so a frame that throws on access ends only its own branch. The
// last lines call guardWindow(window) before settle() because a sandboxed srcdoc frame may not
// read its top window, yet must still handle itself. Node properties are read through saved
// getters because a form field named nodeType would otherwise hide the real one.
QString HtmlCardGuard::source()
{
    // Two parts of the script depend on order. writing() splits document.write() text at script
    // openings: with an iframe element of 17 characters followed by a script, the first search
    // finds 17, characters 0 to 16 are written, and the next search starts at 18 so that it does
    // not find the same script again; settle() then handles the frame before the script is
    // written. holdScripts() acts only when a frame is among the added nodes. It swaps the scripts
    // for comments, and releaseScripts() puts them back one at a time with settle() after each,
    // since a script may itself add frames.
    return QString::fromUtf8(guard);
}

// The nonce must be the one given to policyElement(), or the policy stops the script before it
// does anything. withNonce() has already run when withGuard() calls this, so the attribute is
// added here. It stands without quotes, which needs a nonce free of spaces, quotes and angle
// brackets; newNonce() gives 32 hex digits. The script reads it back through
// document.currentScript, which it must do while it is still running, and builds SRCDOC with it. A
// srcdoc that already starts with SRCDOC is left as it is, so the change fixFrame() makes does not
// set off the MutationObserver without end.
QString HtmlCardGuard::inlineElement(const QString &nonce)
{
    // The source goes in unescaped, so it must not hold a closing script tag, which would end the
    // element early, nor an HTML comment opening, which changes how the parser looks for that end.
    // This is why the script joins the tags of SRCDOC from pieces. It must also stay one
    // self-contained function called in place: SRCDOC is built from the text of install() itself,
    // so a helper defined outside it would be missing in srcdoc frames. In withNonces(), at + 7 is
    // the character after a script opening, so a longer tag name such as scripts gets no nonce.
    return QStringLiteral("<script nonce=") + nonce + u'>' + source() + QStringLiteral("</script>");
}
